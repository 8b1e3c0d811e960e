// The file actions that server apps declare, for a file of a synced folder:
// the list the window shows, the request an action sends and the answer it
// turns into, against the test server.

#include "../folders/folderfixture.h"
#include "guitestmain.h"
#include "integration/fileactionsmodel.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTest>

using namespace VRN;
using Model = FileActionsModel;

// Drives FileActionsModel with a file that a real sync run has put on the test server, so that the
// file id in the expected addresses and parameters is the one the journal holds. The account, the
// folder and that id are set up once and shared by the cases, while init() puts only the server's
// scripted answer back. A case builds a fresh model with modelFor(), sends a row's request with
// run(), and then reads the response from the model or the received requests through calls().
class TestFileActions : public QObject
{
    Q_OBJECT

    Test::FolderFixture _fixture;
    AccountState *_account = nullptr;
    Folder *_folder = nullptr;
    // Absolute local path, as setLocalPath() takes it; the journal and the "filePath" parameter
    // use the path below the folder's root instead.
    QString _textFile;
    QByteArray _textFileId;

    // The expected addresses are this text plus a path that begins with a slash.
    QString accountUrl() const { return _account->account()->url().toString(); }

    // Without `state` the shared account is used, so initTestCase() must have run. The callers
    // read rows and labels right after this returns, without waiting for a signal; the list
    // therefore has to be filled from inside the two setters.
    std::unique_ptr<Model> modelFor(const QString &path, AccountState *state = nullptr)
    {
        auto model = std::make_unique<Model>();
        // The testers are attached while the model is still empty, so they also watch the row
        // changes that the setters below cause. Testers and proxy are children of the model and go
        // away with it.
        new QAbstractItemModelTester(model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest, model.get());
        auto proxy = new QSortFilterProxyModel(model.get());
        proxy->setSourceModel(model.get());
        // A proxy keeps its own mapping of the source rows, so change signals that do not match
        // the real rows show up here as well.
        new QAbstractItemModelTester(proxy, QAbstractItemModelTester::FailureReportingMode::QtTest, model.get());
        model->setAccountState(state ? state : _account);
        model->setLocalPath(path);
        return model;
    }

    // Runs the action of a row and waits for the answer.
    static bool run(Model &model, int row)
    {
        // wait() is only satisfied by a signal that arrives while it runs. A response given from
        // inside createRequest() would make this return false after 20 seconds, so it suits only
        // actions that are answered through the event loop.
        QSignalSpy response(&model, &Model::responseChanged);
        model.createRequest(row);
        return response.wait(20000);
    }

    QJsonArray calls() { return _fixture.server().control("GET", QStringLiteral("client-integration")).value(QStringLiteral("calls")).toArray(); }

private slots:
    void initTestCase()
    {
        QVERIFY2(_fixture.start(), qPrintable(_fixture.errorString()));
        _account = _fixture.connectedAccount();
        QVERIFY(_account);
        const auto local = _fixture.newLocalDir(QStringLiteral("synced"));
        _textFile = local + QStringLiteral("/notes+draft 1.txt");
        QVERIFY(Test::FolderFixture::writeLocal(_textFile, "some notes\n"));
        // Old enough to be uploaded at once.
        QFile written(_textFile);
        // setFileTime() needs an open file, and ReadWrite keeps the text just written, which
        // WriteOnly alone would truncate.
        QVERIFY(written.open(QIODevice::ReadWrite));
        QVERIFY(written.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
        written.close();
        _folder = _fixture.addFolder(_account, local);
        QVERIFY(_folder);
        FolderMan::instance()->scheduleFolder(_folder);
        QCOMPARE(Test::FolderFixture::waitForRun(_folder), SyncResult::Success);
        SyncJournalFileRecord record;
        // The journal is asked with the path relative to the folder's root, and only after the
        // successful run, since the id comes from the server.
        QVERIFY(_folder->journalDb()->getFileRecord(QStringLiteral("notes+draft 1.txt"), &record));
        _textFileId = record._fileId;
        // With an empty id the later comparisons of addresses and parameters could pass without
        // proving anything.
        QVERIFY(!_textFileId.isEmpty());
    }

    void cleanupTestCase() { _fixture.clear(); }

    // Runs before each data row too, so the status 500 and the reply of one testAnswers() row do
    // not reach the next row or case.
    void init()
    {
        _fixture.server().control("POST", QStringLiteral("client-integration"),
            { { QStringLiteral("apps"), QJsonValue::Null }, { QStringLiteral("reply"), QJsonValue::Null }, { QStringLiteral("status"), 200 } });
    }

    // The capability's actions for the file's type, with the file's id and
    // path as their only parameters and icons from the account's server.
    void testActionList()
    {
        auto model = modelFor(_textFile);
        QCOMPARE(model->fileId(), _textFileId);
        QCOMPARE(model->fileIcon(), accountUrl() + QStringLiteral("/index.php/apps/theming/img/core/filetypes/text.svg"));
        QCOMPARE(model->rowCount(), 2);
        // The other cases pick actions by position: row 0 is the POST action with file parameters,
        // row 1 the GET action without them.
        const auto extract = model->index(0, 0);
        QCOMPARE(extract.data(Model::FileActionNameRole).toString(), QStringLiteral("Extract text"));
        QCOMPARE(extract.data(Model::FileActionUrlRole).toString(),
            QStringLiteral("/ocs/v2.php/apps/textextract/api/v1/extract/") + QString::fromUtf8(_textFileId));
        QCOMPARE(extract.data(Model::FileActionMethodRole).toString(), QStringLiteral("POST"));
        QCOMPARE(extract.data(Model::FileActionIconRole).toString(),
            QStringLiteral("image://tray-image-provider/") + accountUrl() + QStringLiteral("/apps/textextract/img/app-dark.svg"));
        const auto params = extract.data(Model::FileActionParamsRole).value<Model::QueryList>();
        QCOMPARE(params.size(), 2);
        QCOMPARE(params.at(0).name, QStringLiteral("fileId"));
        QCOMPARE(params.at(0).value, _textFileId);
        QCOMPARE(params.at(1).name, QStringLiteral("filePath"));
        // The path below the synced folder, not the absolute one given to setLocalPath().
        QCOMPARE(params.at(1).value, QByteArray("notes+draft 1.txt"));
        const auto summary = model->index(1, 0);
        QCOMPARE(summary.data(Model::FileActionIconRole).toString(), QStringLiteral("image://svgimage-custom-color/convert_to_text.svg/"));
        QVERIFY(summary.data(Model::FileActionParamsRole).value<Model::QueryList>().isEmpty());
        QVERIFY(!model->roleNames().value(Model::FileActionIconRole).isEmpty());
        // QML delegates find a role by this string, so a rename would break them at run time and
        // not when compiling.
        QCOMPARE(model->roleNames().value(Model::FileActionIconRole), QByteArray("actionIcon"));
    }

    // The request carries the parameters unchanged ("+" and blanks in the
    // name included) and the declared verb; the answer's "URL" child becomes
    // the response.
    void testRunningActions()
    {
        auto model = modelFor(_textFile);
        // The server's list may already hold requests, so positions count from here: with 3
        // earlier calls, the two runs below are entries 3 and 4 of 5.
        const auto before = calls().size();
        QVERIFY(run(*model, 0));
        QCOMPARE(model->responseLabel(), QStringLiteral("Open the extracted text"));
        QCOMPARE(model->responseUrl(), accountUrl() + QStringLiteral("/apps/textextract/result"));
        QCOMPARE(model->index(0, 0).data(Model::FileActionResponseLabelRole).toString(), model->responseLabel());
        QVERIFY(run(*model, 1));
        // run() waits for the answer before the next request goes out, which fixes the order of
        // the two entries.
        const auto made = calls();
        QCOMPARE(made.size(), before + 2);
        const auto extract = made.at(before).toObject();
        QCOMPARE(extract.value(QStringLiteral("method")).toString(), QStringLiteral("POST"));
        QCOMPARE(extract.value(QStringLiteral("path")).toString(), QStringLiteral("extract/") + QString::fromUtf8(_textFileId));
        const auto query = extract.value(QStringLiteral("query")).toObject();
        // In a form-decoded query a bare "+" means a blank, so a name sent without escaping would
        // arrive as "notes draft 1.txt".
        QCOMPARE(query.value(QStringLiteral("filePath")).toArray().first().toString(), QStringLiteral("notes+draft 1.txt"));
        QCOMPARE(query.value(QStringLiteral("fileId")).toArray().first().toString(), QString::fromUtf8(_textFileId));
        QVERIFY(!query.contains(QStringLiteral("mode")));
        const auto summary = made.at(before + 1).toObject();
        QCOMPARE(summary.value(QStringLiteral("method")).toString(), QStringLiteral("GET"));
        // The row lists no parameters, so "format" is added when the request is made. Comparing
        // the whole key list also shows that neither the file's id nor its path was sent.
        QCOMPARE(summary.value(QStringLiteral("query")).toObject().keys(), QStringList { QStringLiteral("format") });
    }

    void testAnswers_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reply"); // the answer's data as JSON
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("url"); // after the account's URL; absolute when it has a scheme
        const auto done = QStringLiteral("{}");
        // The reply holds a usable link on purpose: the failure status must win over it, leaving
        // the error text and the bare account URL.
        QTest::newRow("failed") << 0 << 500 << R"({"root":{"rows":[{"children":[{"element":"URL","text":"x","url":"/y"}]}]}})"
                                 << "Extract text did not succeed, please try again later. If you need help, contact your server administrator." << "";
        // With neither a tooltip nor a root, the label is built from the action's name, and the
        // link is the account's URL plus "/".
        QTest::newRow("done") << 1 << 200 << done << "Summarize done." << "/";
        QTest::newRow("tooltip") << 1 << 200 << R"({"tooltip":"Queued for summary"})" << "Queued for summary" << "/";
        // The first row yields nothing, as its "URL" child has no text and its other child is a
        // "Text" element. The search goes on to the second row, whose "Result" also wins over the
        // tooltip "t".
        QTest::newRow("children skipped") << 0 << 200
                                          << R"({"tooltip":"t","root":{"rows":[{"children":[{"element":"URL","text":"","url":"/empty"},)"
                                             R"({"element":"Text","text":"a","url":"/text"}]},{"children":[{"element":"URL","text":"Result","url":"/result"}]}]}})"
                                          << "Result" << "/result";
        QTest::newRow("absolute link") << 0 << 200 << R"({"root":{"rows":[{"children":[{"element":"URL","text":"Elsewhere","url":"https://example.org/r"}]}]}})"
                                       << "Elsewhere" << "https://example.org/r";
    }

    void testAnswers()
    {
        QFETCH(int, row);
        QFETCH(int, status);
        QFETCH(QString, reply);
        QFETCH(QString, label);
        QFETCH(QString, url);
        _fixture.server().control("POST", QStringLiteral("client-integration"),
            { { QStringLiteral("reply"), QJsonDocument::fromJson(reply.toUtf8()).object() }, { QStringLiteral("status"), status } });
        auto model = modelFor(_textFile);
        QVERIFY(run(*model, row));
        QCOMPARE(model->responseLabel(), label);
        QCOMPARE(model->responseUrl(), url.contains(QLatin1String("://")) ? url : accountUrl() + url);
        // An answer, even a failed one, leaves the list in place, so the user can run an action
        // again.
        QCOMPARE(model->rowCount(), 2);
    }

    // What the window shows when there is nothing to run.
    void testNothingToRun()
    {
        // Offline: a response and no list.
        auto offline = Test::offlineAccount(QStringLiteral("alice"), false);
        auto model = modelFor(_textFile, offline);
        QCOMPARE(model->rowCount(), 0);
        QCOMPARE(model->responseLabel(), QStringLiteral("Your account is offline %1.").arg(offline->account()->url().toString()));

        // A file outside every folder has no actions until its id is written;
        // an action two of whose filters match is listed once.
        const auto outside = _fixture.newLocalDir(QStringLiteral("outside")) + QStringLiteral("/report.pdf");
        QVERIFY(Test::FolderFixture::writeLocal(outside, "%PDF-1.4\n"));
        model = modelFor(outside);
        QCOMPARE(model->rowCount(), 0);
        // Created after modelFor(), so signals from setting the path are not counted.
        QSignalSpy changed(model.get(), &Model::fileChanged);
        model->setFileId("00000099oc");
        QCOMPARE(model->rowCount(), 2);
        QCOMPARE(changed.size(), 1);
        // Writing the same id again and writing an empty one are both ignored: no further signal,
        // and the old id stays.
        model->setFileId("00000099oc");
        model->setFileId({});
        QCOMPARE(changed.size(), 1);
        QCOMPARE(model->fileId(), QByteArray("00000099oc"));

        // No action for the type, on an account of its own: the shared
        // account keeps the server's capabilities for the other cases.
        auto pictures = Test::offlineAccount(QStringLiteral("alice"), true);
        // The only declared action filters on image/png, which a text file does not match, so the
        // list ends up empty although the server offers an action.
        pictures->account()->setCapabilities({ { QStringLiteral("client_integration"),
            QVariantMap { { QStringLiteral("app"), QVariantMap { { QStringLiteral("context-menu"),
                QVariantList { QVariantMap { { QStringLiteral("name"), QStringLiteral("Pictures only") }, { QStringLiteral("mimetype_filters"), QStringLiteral("image/png") } } } } } } } } });
        model = modelFor(_textFile, pictures);
        QCOMPARE(model->rowCount(), 0);
        QVERIFY(model->responseLabel().startsWith(QLatin1String("No file actions were returned by the server for ")));
        // init() does not restore capabilities, so a change to the shared account here would spoil
        // the cases that follow.
        QVERIFY(_account->account()->capabilities().serverHasClientIntegration());
    }

    // Writes from outside: a null state is ignored, labels change silently.
    void testPropertyWrites()
    {
        auto model = modelFor(_textFile);
        // Both spies start after modelFor() has set the account, so the counts of 0 below cover
        // only the writes in this case.
        QSignalSpy state(model.get(), &Model::accountStateChanged);
        QSignalSpy response(model.get(), &Model::responseChanged);
        model->setAccountState(nullptr);
        QCOMPARE(model->accountState(), _account);
        model->setResponseLabel(QStringLiteral("label"));
        QCOMPARE(model->responseLabel(), QStringLiteral("label"));
        QCOMPARE(state.size(), 0);
        QCOMPARE(response.size(), 0);
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the moc output has to be included after it
// for the test slots to be found.
QUILLMOOR_GUI_TEST_MAIN(TestFileActions)
#include "tst_fileactions.moc"
