#pragma once

#include <QNetworkAccessManager>
#include <QObject>
#include <QUrl>

namespace VRN::Test {

// Stands in for the user's browser: takes the links the program opens
// (through the desktop's URL handler) and, when told to, logs in on the
// test server's login page with a user's password.
class FakeBrowser : public QObject
{
    Q_OBJECT
public:
    FakeBrowser();
    ~FakeBrowser() override;

    // Submits the login page's form; the HTTP status of the answer.
    int logIn(const QUrl &page, const QString &user, const QString &password);

    QList<QUrl> opened;
    // When set, every opened page is logged in on soon after.
    QString user;
    QString password;

public slots:
    void open(const QUrl &url);

private:
    QNetworkAccessManager _network;
};

}
