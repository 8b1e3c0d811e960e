/*
 * Lays two baits in one piece of markup, an image on a local HTTP server and an image file that is
 * really a FIFO, and records whether anything loads them. start() must succeed before markup() is
 * called, since the text contains the server's port and the FIFO's path. HTTP requests are noted
 * by the event loop, so they are seen only while it runs; FIFO opens are noted by a separate
 * thread, which can release a reader even when that reader blocks the GUI thread. The other
 * methods inspect Qt Quick items and widget texts for markup that was interpreted.
 */
#include "markuptrap.h"

#include <QLabel>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpSocket>
#include <QTextDocument>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace VRN::Test {

namespace {
    // QQuickText::PlainText and QQuickTextEdit::PlainText.
    constexpr int plainTextFormat = 0;
}

MarkupTrap::MarkupTrap() = default;

MarkupTrap::~MarkupTrap()
{
    // Without a successful start() there is no thread to end.
    if (!_fifoWatcher) {
        return;
    }
    // Our own reader releases the watcher's open.
    _stopping = true;
    // The watcher may be blocked in open() until a reader comes. O_NONBLOCK lets this open return
    // without waiting for a writer, and _stopping is already set, so the watcher does not count
    // it.
    const int reader = ::open(_fifoPath.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK);
    // The reader stays open until the thread has ended, so a watcher that is only now about to
    // open the FIFO finds it too.
    _fifoWatcher->join();
    if (reader >= 0) {
        ::close(reader);
    }
}

bool MarkupTrap::start(QString *error)
{
    if (!_dir.isValid()) {
        *error = QStringLiteral("no temporary folder");
        return false;
    }
    _fifoPath = _dir.filePath(QStringLiteral("picture.png"));
    if (::mkfifo(_fifoPath.toLocal8Bit().constData(), 0600) != 0) {
        *error = QStringLiteral("mkfifo: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    QObject::connect(&_server, &QTcpServer::newConnection, &_server, [this] {
        while (auto socket = _server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                // An incomplete request line stays in the socket's buffer until more data arrives.
                if (!socket->canReadLine()) {
                    return;
                }
                _fetches.append(QString::fromLatin1(socket->readLine()).trimmed());
                // A complete, empty answer lets the client finish at once instead of waiting for
                // an image.
                socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                socket->disconnectFromHost();
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    // Port 0 lets the system choose a free port, so tests running in parallel do not collide.
    // markup() and richItems() ask the server for the number.
    if (!_server.listen(QHostAddress::LocalHost, 0)) {
        *error = _server.errorString();
        return false;
    }
    // Comes last, after each step that can fail, so a failed start() leaves no thread behind.
    _fifoWatcher = std::make_unique<std::thread>([this] { watchFifo(); });
    return true;
}

void MarkupTrap::watchFifo()
{
    const auto path = _fifoPath.toLocal8Bit();
    while (!_stopping) {
        // Returns once a reader opened the FIFO.
        const int writer = ::open(path.constData(), O_WRONLY);
        if (writer < 0) {
            // A signal only interrupted the wait, so it is tried again. Other errors end the
            // thread.
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (!_stopping) {
            ++_fifoOpens;
        }
        // Closing gives the reader end of file.
        ::close(writer);
    }
}

QString MarkupTrap::markup(const QString &label) const
{
    return QStringLiteral("%1 <img src=\"http://127.0.0.1:%2/remote.png\"><img src=\"%3\">")
        .arg(label)
        .arg(_server.serverPort())
        .arg(QUrl::fromLocalFile(_fifoPath).toString());
}

QString MarkupTrap::sprung() const
{
    QStringList what;
    if (!_fetches.isEmpty()) {
        what << QStringLiteral("fetched: %1").arg(_fetches.join(QStringLiteral(", ")));
    }
    if (_fifoOpens > 0) {
        what << QStringLiteral("the FIFO opened %1 time(s)").arg(_fifoOpens.load());
    }
    return what.join(QStringLiteral("; "));
}

// Lists depth first, each item before its own children and without `root` itself. A null root
// gives an empty list.
QList<QQuickItem *> MarkupTrap::items(QQuickItem *root)
{
    QList<QQuickItem *> result;
    if (!root) {
        return result;
    }
    for (auto child : root->childItems()) {
        result.append(child);
        result.append(items(child));
    }
    return result;
}

QQuickItem *MarkupTrap::rootOf(QQuickWindow *window)
{
    if (!window) {
        return nullptr;
    }
    // The root above the content holds the popups and menus too.
    return window->contentItem()->parentItem() ? window->contentItem()->parentItem() : window->contentItem();
}

QStringList MarkupTrap::richItems(QQuickItem *root) const
{
    const auto tag = QStringLiteral("<img src=\"http://127.0.0.1:%1/").arg(_server.serverPort());
    QStringList found;
    for (auto item : items(root)) {
        // Compares class names at run time, which needs no private Qt headers and also matches
        // types derived from these two.
        if (!item->inherits("QQuickText") && !item->inherits("QQuickTextEdit")) {
            continue;
        }
        const auto text = item->property("text").toString();
        // Only the raw tag with this server's port counts: text whose "<" was escaped does not
        // match. Automatic format is reported as well, because it may turn the tag into an image.
        if (text.contains(tag) && item->property("textFormat").toInt() != plainTextFormat) {
            found << QStringLiteral("%1 \"%2\" (format %3)")
                         .arg(QString::fromLatin1(item->metaObject()->className()), text)
                         .arg(item->property("textFormat").toInt());
        }
    }
    return found;
}

QStringList MarkupTrap::richItems(QQuickWindow *window) const
{
    return richItems(rootOf(window));
}

QQuickItem *MarkupTrap::plainTextItem(QQuickWindow *window, const QString &text)
{
    for (auto item : items(rootOf(window))) {
        if (item->inherits("QQuickText") && item->property("textFormat").toInt() == plainTextFormat
            && item->property("text").toString() == text) {
            return item;
        }
    }
    return nullptr;
}

QString MarkupTrap::shownText(const QLabel *label)
{
    // Follows QLabel's own rule: automatic format is rich only if the text looks like markup.
    // "<b>Hi</b>" yields "Hi" in that format, but all nine characters in plain text format.
    const bool rich = label->textFormat() == Qt::RichText || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    if (!rich) {
        return label->text();
    }
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText();
}

QString MarkupTrap::shownText(const QString &autoText)
{
    if (!Qt::mightBeRichText(autoText)) {
        return autoText;
    }
    QTextDocument document;
    document.setHtml(autoText);
    return document.toPlainText();
}

}
