#pragma once

#include <QObject>
#include <QUrl>

namespace VRN {

// Opens server files for local editing from "bm://open" links. The editing
// itself comes with the file-manager integration; requests are logged.
class EditLocallyManager : public QObject
{
    Q_OBJECT
public:
    static EditLocallyManager *instance();

public slots:
    void handleRequest(const QUrl &url);

signals:
    void requestReceived(const QUrl &url);

private:
    EditLocallyManager() = default;
};

}
