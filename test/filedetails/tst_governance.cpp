// Governance labels against the test server: the label requests and their
// paths, and the labels model with its choices and apply.

#include "sharingfixture.h"

#include "governance/governancelabelslistmodel.h"
#include "governance/governancenetworkjob.h"
#include "guitestmain.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace VRN;
using Model = GovernanceLabelsListModel;

// Checks label requests and the label model at two levels: offline, by comparing built paths and
// feeding replies by hand, and against a running test server. Before each test function init
// resets the server and reads the file id again, so the server must already be started by
// initTestCase. In the wired tests the model emits a refresh signal, the request fetches the
// labels, and its finished signal hands the JSON back to the model. Results are then judged from
// outside the model too, through the server's list of assigned labels and its request log from a
// mark onwards.
class TestGovernance : public QObject
{
    Q_OBJECT

    Test::SharingFixture _fixture;
    // The same id as _fileId, in text form for the setters; init sets both together, so neither
    // should be changed alone.
    QString _entityId;
    int _fileId = 0;

    // Asks the server rather than the model which labels the file has. The answer is keyed by file
    // id as text, and a missing key gives an empty list.
    QStringList assigned()
    {
        QStringList ids;
        const auto all = _fixture.server().control("GET", QStringLiteral("governance")).value(QStringLiteral("assigned")).toObject();
        for (const auto &id : all.value(QString::number(_fileId)).toArray()) {
            ids << id.toString();
        }
        return ids;
    }

    // A model wired to its request as the dialog wires it.
    struct Wired
    {
        std::unique_ptr<Model> model = std::make_unique<Model>();
        std::unique_ptr<GetAvailableGovernanceLabels> request = std::make_unique<GetAvailableGovernanceLabels>();
        QStringList errors;
    };

    // Returns a heap object because the lambdas keep the address of its errors list; a Wired that
    // was moved or copied would leave them pointing at the old list.
    std::unique_ptr<Wired> wired(Governance::LabelType type)
    {
        auto result = std::make_unique<Wired>();
        auto model = result->model.get();
        auto request = result->request.get();
        auto errors = &result->errors;
        // The tester is parented to the model, so it is deleted with it and turns model contract
        // violations into test failures.
        new QAbstractItemModelTester(model, QAbstractItemModelTester::FailureReportingMode::QtTest, model);
        request->setAccount(_fixture.account());
        connect(model, &Model::refreshAvailableLabelsData, request,
            [request](Governance::LabelType labelType, const QString &entityId) { request->start(labelType, entityId); });
        connect(request, &GovernanceNetworkJob::finished, model, &Model::setAvailableLabelsJsonData);
        // A new request empties the list, so a message survives only if it is reported after the
        // latest start. testFailedApplyKeepsItsError depends on this.
        connect(request, &GovernanceNetworkJob::started, model, [errors] { errors->clear(); });
        connect(request, &GovernanceNetworkJob::finishedWithError, model, [errors](int, const QString &message) { errors->append(message); });
        connect(model, &Model::displayError, model, [errors](const QString &message) { errors->append(message); });
        // The setters come after the connections because completing the model's state emits the
        // refresh signal, which would otherwise be lost.
        model->setAccount(_fixture.account());
        model->setLabelType(type);
        model->setEntityId(_entityId);
        return result;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(_fixture.start(), qPrintable(_fixture.errorString()));
    }
    void cleanupTestCase() { _fixture.clear(); }
    void init()
    {
        _fixture.server().control("POST", QStringLiteral("reset"), { { QStringLiteral("keep_files"), true } });
        // The file's id as the server has it now: the synced folder may still
        // be catching up with the reset.
        _fileId = _fixture.server().tree(QStringLiteral("alice")).value(QStringLiteral("Shared/report.txt")).toObject().value(QStringLiteral("fileid")).toInt();
        // A failed lookup at any step ends as 0, which stops the test here instead of letting it
        // run with a wrong id.
        QVERIFY(_fileId > 0);
        _entityId = QString::number(_fileId);
    }

    void testEntityIdAndPaths_data()
    {
        QTest::addColumn<QString>("entityId");
        QTest::addColumn<QString>("text");
        // The leading digits count and the rest is dropped: 00001234ab gives 1234.
        QTest::newRow("leading zeros and instance") << QStringLiteral("00001234ab") << QStringLiteral("1234");
        QTest::newRow("twelve digits") << QStringLiteral("123456789012") << QStringLiteral("123456789012");
        // 4294967296 is 2 to the power of 32, so an id cut to 32 bits would come out as 0.
        QTest::newRow("beyond 32 bits") << QStringLiteral("00000004294967296oc1") << QStringLiteral("4294967296");
        QTest::newRow("no digits") << QStringLiteral("abc") << QStringLiteral("-1");
        QTest::newRow("minus") << QStringLiteral("-") << QStringLiteral("-1");
        // Twenty nines exceed the 64-bit range, and the expected result is -1, as for text without
        // digits, not a clipped number.
        QTest::newRow("too long") << QStringLiteral("99999999999999999999") << QStringLiteral("-1");
    }

    void testEntityIdAndPaths()
    {
        QFETCH(QString, entityId);
        QFETCH(QString, text);
        ApplyGovernanceLabel apply;
        apply.setEntityId(entityId);
        apply.setLabelType(Governance::LabelType::Sensitivity);
        apply.setLabelId(QStringLiteral("7"));
        QCOMPARE(apply.entityIdText(), text);
        QCOMPARE(apply.path(), QStringLiteral("/ocs/v2.php/apps/governance/v1/labels/FILES/%1/SENSITIVITY/7").arg(text));
        GetAvailableGovernanceLabels available;
        available.setEntityId(entityId);
        available.setLabelType(Governance::LabelType::LegalHold);
        // The type segment differs by path: lower-case "hold" before "available" here, upper-case
        // SENSITIVITY in the apply path above.
        QCOMPARE(available.path(), QStringLiteral("/ocs/v2.php/apps/governance/v1/labels/FILES/%1/hold/available").arg(text));
        GetGovernanceLabels labels;
        labels.setEntityId(entityId);
        QCOMPARE(labels.path(), QStringLiteral("/ocs/v2.php/apps/governance/v1/labels/FILES/%1").arg(text));
    }

    // A label id from the server stays one path segment.
    void testLabelIdIsEncoded()
    {
        _fixture.server().control("POST", QStringLiteral("governance"), { { QStringLiteral("enabled"), true } });
        DeleteGovernanceLabel remove;
        remove.setAccount(_fixture.account());
        remove.setEntityId(_entityId);
        remove.setLabelType(Governance::LabelType::Retention);
        remove.setLabelId(QStringLiteral("../../x y"));
        // Slashes become %2F and the space %20 while dots stay. With a raw slash the last section
        // would be just "x y".
        QCOMPARE(remove.labelPath().section(QLatin1Char('/'), -1), QStringLiteral("..%2F..%2Fx%20y"));
        QSignalSpy error(&remove, &GovernanceNetworkJob::finishedWithError);
        const int mark = _fixture.logMark();
        remove.start(QStringLiteral("../../x y"));
        QVERIFY(error.wait(20000));
        const auto requests = _fixture.requests(mark, QStringLiteral("/governance/"));
        QCOMPARE(requests.size(), 1);
        // arg() replaces only the lowest-numbered marker, so %1 becomes the file id while %2F and
        // %20 stay as they are.
        QCOMPARE(requests.first().value(QStringLiteral("target")).toString(),
            QStringLiteral("/ocs/v2.php/apps/governance/v1/labels/FILES/%1/RETENTION/..%2F..%2Fx%20y?format=json").arg(_fileId));
        QCOMPARE(error.first().first().toInt(), 404);
    }

    // What a request needs: without it, 500 and no message, no request.
    void testRequiredProperties()
    {
        const int mark = _fixture.logMark();
        ApplyGovernanceLabel apply;
        QSignalSpy error(&apply, &GovernanceNetworkJob::finishedWithError);
        QSignalSpy started(&apply, &GovernanceNetworkJob::started);
        apply.setAccount(_fixture.account());
        apply.setEntityId(_entityId);
        apply.setLabelType(Governance::LabelType::Sensitivity);
        // Two separate refusals: this call has no label id, the next has one but an entity type of
        // Mails. Both report before start() returns, so no waiting is needed.
        apply.start(QString());
        apply.setEntityType(Governance::EntityType::Mails);
        apply.start(QStringLiteral("1"));
        QCOMPARE(error.size(), 2);
        QCOMPARE(error.first(), (QList<QVariant> { 500, QString() }));
        QCOMPARE(started.size(), 0);
        QVERIFY(_fixture.requests(mark, QStringLiteral("/governance/")).isEmpty());
        // Setting the id it already has must not emit a change.
        QSignalSpy entityChanged(&apply, &GovernanceNetworkJob::entityIdChanged);
        apply.setEntityId(_entityId);
        QCOMPARE(entityChanged.size(), 0);
    }

    // Toggle, reset and apply against the server: one request per changed
    // label, the server's choice afterwards, nothing sent without changes.
    void testModelApply()
    {
        _fixture.server().control("POST", QStringLiteral("governance"), { { QStringLiteral("enabled"), true } });
        auto sensitivity = wired(Governance::LabelType::Sensitivity);
        auto &model = *sensitivity->model;
        QTRY_COMPARE_WITH_TIMEOUT(model.rowCount(), 3, 20000);
        QVERIFY(!model.isEmpty());
        QCOMPARE(model.index(1).data(int(Model::LabelsListModelRoles::NameRole)).toString(), QStringLiteral("Internal"));
        QCOMPARE(model.index(1).data(int(Model::LabelsListModelRoles::PriorityRole)).toInt(), 2);

        // Pending means different from the server's choice, not touched: toggling the same row
        // twice leaves nothing to send.
        model.toggleLabel(1);
        QVERIFY(model.hasPendingChanges());
        model.toggleLabel(1);
        QVERIFY(!model.hasPendingChanges());
        // With three rows the valid ones are 0 to 2, so -1 and 3 lie just outside at either end.
        model.toggleLabel(-1);
        model.toggleLabel(3);
        model.toggleLabel(1);
        model.toggleLabel(2);
        model.reset();
        QVERIFY(!model.hasPendingChanges());
        QVERIFY(!model.index(1).data(int(Model::LabelsListModelRoles::SelectedRole)).toBool());

        int mark = _fixture.logMark();
        QSignalSpy busy(&model, &Model::busyChanged);
        model.apply();
        // Without changes apply() turns busy on and off again within the call, hence two signals
        // and no wait.
        QCOMPARE(busy.size(), 2);
        QVERIFY(_fixture.requests(mark, QStringLiteral("/governance/")).isEmpty());

        model.toggleLabel(1);
        model.toggleLabel(2);
        model.apply();
        // Checked first, as the wait below would also pass at once if apply() had never become
        // busy.
        QVERIFY(model.busy());
        QTRY_VERIFY_WITH_TIMEOUT(!model.busy(), 20000);
        // Rows 1 and 2 carry the ids 2 and 3; the comparison also fixes their order.
        QCOMPARE(assigned(), (QStringList { QStringLiteral("2"), QStringLiteral("3") }));
        // Waited for separately, since the refreshed rows may arrive after busy has ended.
        QTRY_VERIFY_WITH_TIMEOUT(model.index(1).data(int(Model::LabelsListModelRoles::SelectedRole)).toBool()
                && model.index(2).data(int(Model::LabelsListModelRoles::SelectedRole)).toBool(), 20000);

        mark = _fixture.logMark();
        // Row 1 is assigned by now, so this toggle removes label 2 and leaves only 3.
        model.toggleLabel(1);
        model.apply();
        QTRY_VERIFY_WITH_TIMEOUT(!model.busy(), 20000);
        QCOMPARE(assigned(), QStringList { QStringLiteral("3") });
        int changes = 0;
        for (const auto &request : _fixture.requests(mark, QStringLiteral("/governance/"))) {
            // Adds 1 for a request that changes something and 0 for a GET, so refreshes in the log
            // don't count.
            changes += request.value(QStringLiteral("method")).toString() != QLatin1String("GET");
        }
        QCOMPARE(changes, 1);
    }

    // A refused change is still shown once the refresh that follows it
    // started; the rows fall back to the server's choice.
    void testFailedApplyKeepsItsError()
    {
        _fixture.server().control("POST", QStringLiteral("governance"), { { QStringLiteral("enabled"), true } });
        auto retention = wired(Governance::LabelType::Retention);
        auto &model = *retention->model;
        QTRY_COMPARE_WITH_TIMEOUT(model.rowCount(), 2, 20000);
        // The fault matches POST only, so the change is refused while the GET of the refresh still
        // gets through. It is added after the rows have loaded.
        _fixture.server().addFault({ { QStringLiteral("method"), QStringLiteral("POST") }, { QStringLiteral("path"), QStringLiteral("/governance/") },
            { QStringLiteral("status"), 403 }, { QStringLiteral("body"), QStringLiteral(R"({"ocs":{"meta":{"statuscode":403,"message":"Not allowed to label"}}})") } });
        model.toggleLabel(0);
        model.apply();
        QTRY_VERIFY_WITH_TIMEOUT(!model.busy(), 20000);
        // Exactly one message: one reported before the refresh started would have been wiped, and
        // a repeated one would show twice.
        QCOMPARE(retention->errors, QStringList { QStringLiteral("Not allowed to label") });
        QTRY_VERIFY_WITH_TIMEOUT(!model.index(0).data(int(Model::LabelsListModelRoles::SelectedRole)).toBool(), 20000);
        QVERIFY(assigned().isEmpty());
    }

    // A model without a label type asks for nothing; an empty answer leaves
    // no rows.
    void testInvalidStateAndEmptyReply()
    {
        // Not wired to a request, so the signal is only counted and the replies are handed in
        // directly.
        Model model;
        QSignalSpy refresh(&model, &Model::refreshAvailableLabelsData);
        model.setAccount(_fixture.account());
        model.setEntityId(_entityId);
        QCOMPARE(refresh.size(), 0);
        model.setLabelType(Governance::LabelType::LegalHold);
        // The label type is the last missing piece, and setting it asks exactly once.
        QCOMPARE(refresh.size(), 1);
        QSignalSpy empty(&model, &Model::isEmptyChanged);
        // Both values have the wrong JSON type, a number for the id and text for isAssigned. The
        // row is kept, but the id reads as empty and the label as not selected; nothing is
        // converted.
        model.setAvailableLabelsJsonData(QJsonDocument::fromJson(R"({"ocs":{"data":[{"id":5,"name":"n","isAssigned":"yes"}]}})"));
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.index(0).data(int(Model::LabelsListModelRoles::IdRole)).toString(), QString());
        QVERIFY(!model.index(0).data(int(Model::LabelsListModelRoles::SelectedRole)).toBool());
        model.setAvailableLabelsJsonData(QJsonDocument::fromJson(R"({"ocs":{"data":[]}})"));
        QVERIFY(model.isEmpty());
        // One change when the first row arrives and one when the empty reply removes it.
        QCOMPARE(empty.size(), 2);
    }
};

// The moc include below is needed because a Q_OBJECT class is defined in this source file rather
// than in a header.
QUILLMOOR_GUI_TEST_MAIN(TestGovernance)
#include "tst_governance.moc"
