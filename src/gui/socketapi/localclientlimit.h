#pragma once

#include <QHash>
#include <QObject>

class QLocalSocket;

namespace VRN {

// Counts the connected clients of a local server by peer process, so that
// neither one program nor many together can take the descriptors the sync
// needs. A socket counts from admit() until it is destroyed. GUI thread only.
class LocalClientLimit : public QObject
{
    Q_OBJECT
public:
    LocalClientLimit(int perPeer, int total, QObject *parent = nullptr);

    // True when `socket` may stay (it is counted from now on); false when
    // its peer or all peers together have as many connections as allowed.
    bool admit(QLocalSocket *socket);

    int connectionCount() const { return _total; }

private:
    void release(qint64 peer);

    int _perPeer;
    int _maxTotal;
    int _total = 0;
    QHash<qint64, int> _byPeer;
    // Refusals since the last warning: a flood logs a line now and then.
    int _refused = 0;
};

}
