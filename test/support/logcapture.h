/*
 * Replaces Qt's global message handler for the lifetime of a LogCapture. Each message goes through
 * the static handler into the list of the current object and then on to the handler installed
 * before, so normal output continues. The list is guarded by a mutex, since messages can come from
 * several threads while the test searches it. There is one current object, so captures must not
 * overlap.
 */
#pragma once

// Collects log lines while in scope, so tests can look for a message.

#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace VRN::Test {

class LogCapture
{
public:
    struct Line
    {
        QtMsgType type;
        QString category;
        QString message;
    };

    // The object is made current before the handler goes in, so that the first message already
    // finds it.
    LogCapture()
    {
        _current = this;
        _previous = qInstallMessageHandler(&handler);
    }
    // The reverse order: the old handler is back before the pointer is cleared.
    ~LogCapture()
    {
        qInstallMessageHandler(_previous);
        _current = nullptr;
    }

    // True when some line of this type contains every given part.
    bool contains(QtMsgType type, const QStringList &parts) const
    {
        QMutexLocker lock(&_mutex);
        for (const auto &line : _lines) {
            if (line.type != type) {
                continue;
            }
            bool all = true;
            // Parts may stand in any order and are matched against the message alone, not the
            // category. An empty list matches any line of the type.
            for (const auto &part : parts) {
                all = all && line.message.contains(part);
            }
            if (all) {
                return true;
            }
        }
        return false;
    }
    bool contains(QtMsgType type, const QString &part) const { return contains(type, QStringList { part }); }

    int count(QtMsgType type, const QString &part) const
    {
        QMutexLocker lock(&_mutex);
        int n = 0;
        for (const auto &line : _lines) {
            n += (line.type == type && line.message.contains(part)) ? 1 : 0;
        }
        return n;
    }

    // Returns a copy, so the caller can walk it while other threads go on logging.
    QList<Line> lines() const
    {
        QMutexLocker lock(&_mutex);
        return _lines;
    }

    void clear()
    {
        QMutexLocker lock(&_mutex);
        _lines.clear();
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (auto *self = _current) {
            {
                // This inner scope releases the lock before the previous handler runs, so slow
                // output there does not block other threads or searches.
                QMutexLocker lock(&self->_mutex);
                self->_lines.append({ type, QString::fromLatin1(context.category ? context.category : ""), message });
            }
            if (self->_previous) {
                self->_previous(type, context, message);
                return;
            }
        }
        // Reached when nothing was there to forward to; a fatal message still has to end the
        // process.
        if (type == QtFatalMsg) {
            abort();
        }
    }

    static inline LogCapture *_current = nullptr;
    QtMessageHandler _previous = nullptr;
    mutable QMutex _mutex;
    QList<Line> _lines;
};

}
