#include "dummycredentials.h"

#include "accessmanager.h"

namespace VRN {

QString DummyCredentials::authType() const
{
    return QStringLiteral("dummy");
}

QString DummyCredentials::user() const
{
    return _user;
}

QString DummyCredentials::password() const
{
    return _password;
}

QNetworkAccessManager *DummyCredentials::createQNAM() const
{
    return new AccessManager;
}

bool DummyCredentials::ready() const
{
    return true;
}

void DummyCredentials::fetchFromKeychain(const QString &)
{
    _wasFetched = true;
    emit fetched();
}

void DummyCredentials::askFromUser()
{
    emit asked();
}

bool DummyCredentials::stillValid(QNetworkReply *)
{
    return true;
}

}
