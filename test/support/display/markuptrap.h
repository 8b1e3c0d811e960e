#pragma once

#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>

#include <atomic>
#include <memory>
#include <thread>

class QLabel;
class QQuickItem;
class QQuickWindow;

namespace VRN::Test {

// Server text that is markup, for windows that must show it as plain text:
// a label followed by two images, a remote one (a recording HTTP server on
// 127.0.0.1) and a local one (a FIFO, whose reader would hang until someone
// writes). Records every fetch of the remote image and every open of the
// FIFO; an open is answered with end of file, so a reader cannot hang the
// test.
class MarkupTrap
{
public:
    MarkupTrap();
    ~MarkupTrap();
    Q_DISABLE_COPY_MOVE(MarkupTrap)

    bool start(QString *error);

    // `label` followed by the images. Starts with the label, so that the
    // text reads well where it shows as plain text.
    QString markup(const QString &label) const;

    // Requests for the remote image, and opens of the FIFO, so far.
    QStringList fetches() const { return _fetches; }
    int fifoOpens() const { return _fifoOpens.load(); }
    // What was fetched or opened, empty when nothing was.
    QString sprung() const;

    // Items below `root` that take the markup for markup: a Text or
    // TextEdit holding the raw image tags in any format but plain text.
    QStringList richItems(QQuickItem *root) const;
    // The same for a whole window, its popups and menus included.
    QStringList richItems(QQuickWindow *window) const;

    // A Text item below the window's root that shows exactly `text` as
    // plain text; nullptr when there is none.
    static QQuickItem *plainTextItem(QQuickWindow *window, const QString &text);
    // Every item below `root`, in the visual tree.
    static QList<QQuickItem *> items(QQuickItem *root);
    static QQuickItem *rootOf(QQuickWindow *window);

    // What a label shows: its text, or the text of its rich text.
    static QString shownText(const QLabel *label);
    // What a tool tip or other widget text in automatic format shows.
    static QString shownText(const QString &autoText);

private:
    void watchFifo();

    QTemporaryDir _dir;
    QString _fifoPath;
    QTcpServer _server;
    QStringList _fetches;
    std::atomic<int> _fifoOpens { 0 };
    std::atomic<bool> _stopping { false };
    std::unique_ptr<std::thread> _fifoWatcher;
};

}
