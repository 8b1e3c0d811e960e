/*
 * Keeps one count per peer process and one overall, and refuses a socket when either is full. An
 * admitted socket needs no call to give its place back: its destruction does that.
 */
#include "localclientlimit.h"

#include "platform/privatesocketdir.h"

#include <QLocalSocket>
#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcLocalClientLimit, "brightmere.gui.socketapi.limit", QtInfoMsg)

namespace {
    constexpr int refusalsPerWarning = 1000;
}

LocalClientLimit::LocalClientLimit(int perPeer, int total, QObject *parent)
    : QObject(parent)
    , _perPeer(perPeer)
    , _maxTotal(total)
{
}

bool LocalClientLimit::admit(QLocalSocket *socket)
{
    const auto peer = Platform::PrivateSocketDir::peerProcessId(socket->socketDescriptor());
    auto &ofPeer = _byPeer[peer];
    if (ofPeer >= _perPeer || _total >= _maxTotal) {
        if (ofPeer == 0) {
            _byPeer.remove(peer);
        }
        // Logs refusals 1, 1001, 2001 and so on; _refused itself keeps counting up.
        if (_refused++ % refusalsPerWarning == 0) {
            qCWarning(lcLocalClientLimit) << "Refusing connections: process" << peer << "has" << _byPeer.value(peer)
                                          << "and all clients" << _total << "- refused so far:" << _refused;
        }
        return false;
    }
    ++ofPeer;
    ++_total;
    // The process id is captured because a destroyed socket can no longer be asked for its peer.
    connect(socket, &QObject::destroyed, this, [this, peer] { release(peer); });
    return true;
}

void LocalClientLimit::release(qint64 peer)
{
    --_total;
    auto it = _byPeer.find(peer);
    if (it != _byPeer.end() && --*it <= 0) {
        _byPeer.erase(it);
    }
}

}
