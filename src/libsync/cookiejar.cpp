#include "cookiejar.h"

#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QNetworkCookie>

namespace VRN {

Q_LOGGING_CATEGORY(lcCookieJar, "brightmere.sync.cookiejar", QtInfoMsg)

namespace {
    constexpr qint32 jarVersion = 23;
    constexpr auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

    void writeCookies(QDataStream &stream, const QList<QNetworkCookie> &list)
    {
        stream << jarVersion;
        stream << qint32(list.size());
        for (const auto &cookie : list) {
            stream << cookie.toRawForm(QNetworkCookie::Full);
        }
    }

    QList<QNetworkCookie> readCookies(QDataStream &stream)
    {
        QList<QNetworkCookie> list;
        qint32 version = 0;
        stream >> version;
        if (version != jarVersion) {
            return list;
        }
        qint32 count = 0;
        stream >> count;
        for (qint32 i = 0; i < count && !stream.atEnd(); ++i) {
            QByteArray value;
            stream >> value;
            const auto newCookies = QNetworkCookie::parseCookies(value);
            if (newCookies.isEmpty() && !value.isEmpty()) {
                qCWarning(lcCookieJar) << "CookieJar: Unable to parse saved cookie:" << value;
            }
            list.append(newCookies);
        }
        return list;
    }
}

CookieJar::CookieJar(QObject *parent)
    : QNetworkCookieJar(parent)
{
}

CookieJar::~CookieJar() = default;

QList<QNetworkCookie> CookieJar::cookiesForUrl(const QUrl &url) const
{
    return QNetworkCookieJar::cookiesForUrl(url);
}

bool CookieJar::setCookiesFromUrl(const QList<QNetworkCookie> &cookieList, const QUrl &url)
{
    if (QNetworkCookieJar::setCookiesFromUrl(cookieList, url)) {
        emit newCookiesForUrl(cookieList, url);
        return true;
    }
    return false;
}

void CookieJar::clearSessionCookies()
{
    setAllCookies(removeExpired(allCookies()));
}

bool CookieJar::save(const QString &fileName)
{
    const QFileInfo info(fileName);
    if (!info.dir().exists()) {
        info.dir().mkpath(QStringLiteral("."));
    }

    qCDebug(lcCookieJar) << fileName;
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, ownerOnly)) {
        return false;
    }
    // An older file may have been readable by others.
    if (!file.setPermissions(ownerOnly)) {
        qCWarning(lcCookieJar) << "Could not restrict the permissions of" << fileName;
        file.close();
        file.remove();
        return false;
    }
    QDataStream stream(&file);
    writeCookies(stream, removeExpired(allCookies()));
    file.close();
    return true;
}

bool CookieJar::restore(const QString &fileName)
{
    const QFileInfo info(fileName);
    if (!info.exists()) {
        return false;
    }
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    QDataStream stream(&file);
    setAllCookies(removeExpired(readCookies(stream)));
    file.close();
    return true;
}

QList<QNetworkCookie> CookieJar::removeExpired(const QList<QNetworkCookie> &cookies)
{
    QList<QNetworkCookie> updatedList;
    const auto now = QDateTime::currentDateTimeUtc();
    for (const auto &cookie : cookies) {
        if (!cookie.isSessionCookie() && cookie.expirationDate() > now) {
            updatedList << cookie;
        }
    }
    return updatedList;
}

}
