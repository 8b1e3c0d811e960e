/*
 * Checks how an account turns the server's direct-editing reply into DirectEditor objects and
 * links them to its capabilities. Control runs in a fixed order: fetch the capability document,
 * hand it to the account, then request the editors with the URL and etag found in it. The editors
 * become children of the account, so results are read from the object tree rather than from a
 * return value. Rows of malformed JSON are injected through the server's configuration, and a last
 * check covers calls with an empty URL or etag.
 */
#include "account.h"
#include "directeditor.h"
#include "jsonapijob.h"

#include "testcredentials.h"
#include "testserver.h"
#include "testutils.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMimeDatabase>
#include <QNetworkReply>
#include <QSignalSpy>

using namespace VRN;

namespace {

// Flattens an editor to "id/name:types|optional types" so that a mismatch shows up as readable
// text. An editor with text/markdown and optional text/plain gives
// "text/Text:text/markdown|text/plain"; the separators stay when a list is empty.
QString describe(const DirectEditor *editor)
{
    QStringList mimeTypes;
    for (const auto &type : editor->mimeTypes()) {
        mimeTypes.append(QString::fromLatin1(type));
    }
    QStringList optional;
    for (const auto &type : editor->optionalMimeTypes()) {
        optional.append(QString::fromLatin1(type));
    }
    return QStringLiteral("%1/%2:%3|%4").arg(editor->id(), editor->name(), mimeTypes.join(QLatin1Char(',')), optional.join(QLatin1Char(',')));
}


}

class TestAccountDirectEditing : public QObject
{
    Q_OBJECT

    Test::TestServer _server;
    AccountPtr _account;

    // The capability document as the connection check hands it over.
    QVariantMap fetchCapabilities()
    {
        const auto job = new JsonApiJob(_account, QStringLiteral("ocs/v1.php/cloud/capabilities"));
        QSignalSpy spy(job, &JsonApiJob::jsonReceived);
        job->start();
        // A time-out gives an empty map instead of a failure here; the caller then passes an empty
        // URL and etag on.
        if (!spy.wait(10000)) {
            return {};
        }
        const auto json = spy.at(0).at(0).value<QJsonDocument>();
        return json.object().value("ocs").toObject().value("data").toObject().value("capabilities").toObject().toVariantMap();
    }

    // Hands new capabilities to the account and fetches the editors they
    // announce; returns once the reply has been read.
    QList<DirectEditor *> fetchEditors()
    {
        // The editors belong to the account and outlive a call. Deleting the old ones first keeps
        // the result to this reply, and makes pointers from an earlier call dangle.
        qDeleteAll(_account->findChildren<DirectEditor *>());
        const auto caps = fetchCapabilities();
        _account->setCapabilities(caps);
        const auto editing = caps.value("files").toMap().value("directEditing").toMap();

        bool answered = false;
        // The lambda holds a reference to a local variable, so the connection has to be cut before
        // this method returns.
        const auto connection = connect(_account->networkAccessManager(), &QNetworkAccessManager::finished, this,
            [&answered](QNetworkReply *reply) {
                // The flag stays true once set, because unrelated replies can finish through the
                // same access manager afterwards.
                answered = answered || reply->url().path().endsWith(QLatin1String("apps/files/api/v1/directEditing"));
            });
        _account->fetchDirectEditors(editing.value("url").toUrl(), editing.value("etag").toString());
        // On failure the macro runs a bare return, which doesn't compile in a function with a
        // return value. The lambda takes that return; the failure is still recorded and the
        // disconnect below is still reached.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(answered, 10000); }();
        disconnect(connection);
        return _account->findChildren<DirectEditor *>();
    }

    bool directEditingRequestRunning() const
    {
        // Qt parents a reply to the access manager that created it, so a request under way is
        // found among the manager's children.
        for (const auto reply : _account->networkAccessManager()->findChildren<QNetworkReply *>()) {
            if (reply->url().path().endsWith(QLatin1String("apps/files/api/v1/directEditing"))) {
                return true;
            }
        }
        return false;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(_server.start(), qPrintable(_server.errorString()));
        const auto user = _server.user();
        _account = Account::create();
        _account->setUrl(_server.url());
        _account->setCredentials(new Test::TestCredentials(user.name, user.appPassword));
    }

    void init()
    {
        // Qt Test runs this before each test function and before each data row, so the server is
        // reset between the replyShapes() rows too.
        QVERIFY(_server.reset(true));
    }

    void editorsFromTheServer()
    {
        const auto editors = fetchEditors();
        QCOMPARE(editors.size(), 1);
        QCOMPARE(describe(editors.at(0)), QStringLiteral("text/Text:text/markdown|text/plain"));

        QMimeDatabase db;
        // Pointers are compared: the lookup must return the account's own child object, not an
        // equal copy.
        QCOMPARE(_account->capabilities().getDirectEditorForMimetype(db.mimeTypeForName("text/markdown")), editors.at(0));
        QCOMPARE(_account->capabilities().getDirectEditorForOptionalMimetype(db.mimeTypeForName("text/plain")), editors.at(0));

        // New capabilities start without editors.
        _account->setCapabilities(fetchCapabilities());
        QVERIFY(!_account->capabilities().getDirectEditorForMimetype(db.mimeTypeForName("text/markdown")));
    }

    void replyShapes_data()
    {
        QTest::addColumn<QByteArray>("editors");
        QTest::addColumn<QStringList>("expected");

        // QJsonObject keeps its keys sorted, so "a" comes before "b" although the text has them
        // reversed. The test doesn't sort what it finds.
        QTest::newRow("key order, not reply order")
            << QByteArray(R"({"b": {"id": "bee", "name": "B", "mimetypes": ["text/x-b"]},
                             "a": {"id": "ay", "name": "A", "mimetypes": ["text/x-a"], "optionalMimetypes": ["text/x-o"]}})")
            << QStringList { "ay/A:text/x-a|text/x-o", "bee/B:text/x-b|" };
        // "x" has an empty name and "y" has no id, so both are dropped. "z" lacks MIME types only
        // and is kept, as "z/Z:|".
        QTest::newRow("no name or no id")
            << QByteArray(R"({"x": {"id": "x", "name": "", "mimetypes": ["text/x-x"]},
                             "y": {"name": "Y", "mimetypes": ["text/x-y"]},
                             "z": {"id": "z", "name": "Z"}})")
            << QStringList { "z/Z:|" };
        QTest::newRow("editors as an array") << QByteArray(R"([{"id": "a", "name": "A"}])") << QStringList {};
        QTest::newRow("no editors") << QByteArray("{}") << QStringList {};
        // The number 1 turns into an empty string instead of being skipped, hence the comma before
        // text/x-a.
        QTest::newRow("element that is no string")
            << QByteArray(R"({"a": {"id": "a", "name": "A", "mimetypes": [1, "text/x-a"]}})")
            << QStringList { "a/A:,text/x-a|" };
    }

    void replyShapes()
    {
        QFETCH(QByteArray, editors);
        QFETCH(QStringList, expected);

        QJsonParseError error;
        // The row's text is pasted in as raw JSON, so "{}" becomes {"direct_editors": {}}. The
        // parse check catches a typing error in a row before it can pass for an empty result.
        const auto value = QJsonDocument::fromJson(R"({"direct_editors": )" + editors + "}", &error);
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
        QVERIFY(_server.setConfig(value.object()));

        QStringList found;
        for (const auto editor : fetchEditors()) {
            found.append(describe(editor));
        }
        QCOMPARE(found, expected);
    }

    void noRequestWithoutUrlOrEtag_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("etag");
        QTest::newRow("etag only") << QUrl() << QStringLiteral("abc");
        QTest::newRow("url only") << QUrl("/ocs/v2.php/apps/files/api/v1/directEditing") << QString();
    }

    void noRequestWithoutUrlOrEtag()
    {
        QFETCH(QUrl, url);
        QFETCH(QString, etag);
        _account->fetchDirectEditors(url, etag);
        // No event loop runs between the call and this check, so it covers a request created
        // inside the call itself.
        QVERIFY(!directEditingRequestRunning());
    }

    void cleanupTestCase()
    {
        _account.clear();
    }
};

QUILLMOOR_TEST_MAIN(TestAccountDirectEditing)
#include "tst_accountdirectediting.moc"
