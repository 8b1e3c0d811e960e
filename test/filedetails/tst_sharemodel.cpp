// The share model of one file against the test server: its rows, its own
// rows, every share operation with what the server then holds, replies that
// come too late, and failures; the sorted share model, the recipient search
// model and the password generator.

#include "sharingfixture.h"

#include "filedetails/shareemodel.h"
#include "filedetails/sharemodel.h"
#include "filedetails/sortedsharemodel.h"
#include "guitestmain.h"
#include "theme.h"

#include <QAbstractItemModelTester>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTest>

using namespace VRN;

namespace {
// Plugged into ShareModel::setRandomBytesFunctionForTest, it leaves the buffer untouched and
// returns 0. The tests that use it expect this to count as failure: generatePassword() gives an
// empty string, and the password switch reports an error instead of sending a request.
int failingRandom(unsigned char *, int)
{
    return 0;
}

// The replies of an account's requests as they finish, to wait for one.
class FinishedReplies
{
public:
    // Records only replies that finish after it is built, so build it before the request to wait
    // for is sent.
    explicit FinishedReplies(const AccountPtr &account)
    {
        // The member _context is the receiver, so the connection ends with this object and the
        // lambda's captured `this` cannot outlive it, although the account's network manager lives
        // on.
        QObject::connect(account->networkAccessManager(), &QNetworkAccessManager::finished, &_context, [this](QNetworkReply *reply) {
            // The custom verb is looked at first, because a request such as PROPFIND is sent as a
            // custom operation that none of the cases below match. For a plain GET the attribute
            // is empty and the operation names it.
            const auto verb = reply->request().attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
            const auto operation = reply->operation();
            const auto name = !verb.isEmpty() ? verb
                : operation == QNetworkAccessManager::GetOperation ? QByteArray("GET")
                : operation == QNetworkAccessManager::PutOperation ? QByteArray("PUT")
                : operation == QNetworkAccessManager::PostOperation ? QByteArray("POST")
                : operation == QNetworkAccessManager::DeleteOperation ? QByteArray("DELETE") : QByteArray();
            // Name and address are copied out, so no pointer to a reply is kept after it finished.
            // Entries are not removed, so waitFor() also succeeds for a reply that came before it
            // was called.
            _finished.append({ name, reply->url().toString() });
        });
    }

    // Whether a `verb` request whose address contains `part` finished (and
    // its handlers ran) within 20 s.
    bool waitFor(const QByteArray &verb, const QString &part)
    {
        // qWaitFor runs the event loop between checks, which is what lets replies arrive and be
        // recorded while this waits.
        return QTest::qWaitFor([&] {
            return std::any_of(_finished.cbegin(), _finished.cend(), [&](const auto &entry) { return entry.first == verb && entry.second.contains(part); });
        }, 20000);
    }

private:
    QObject _context;
    QList<QPair<QByteArray, QString>> _finished;
};

// Watches a model's signals twice: directly, and through a proxy whose row mapping is built from
// those signals, so that a wrong insert or remove shows there as well. All helpers hang on the
// model as their parent and go when it is destroyed; in QtTest mode a violation fails the running
// test.
void addTesters(QAbstractItemModel *model)
{
    new QAbstractItemModelTester(model, QAbstractItemModelTester::FailureReportingMode::QtTest, model);
    auto proxy = new QSortFilterProxyModel(model);
    proxy->setSourceModel(model);
    new QAbstractItemModelTester(proxy, QAbstractItemModelTester::FailureReportingMode::QtTest, model);
}
}

// The fixture with its server and account is shared by all tests: initTestCase() starts it once,
// and init() brings the server back to a known state before each test. Most tests then load a
// model through modelFor(), act on it, and compare the model's rows with what serverShare() finds
// on the server.
class TestShareModel : public QObject
{
    Q_OBJECT

    Test::SharingFixture _fixture;

    // Returns null if the model has not loaded within 20 s, rather than failing by itself: QVERIFY
    // contains a plain `return;` and so cannot be used in a function with a result. Callers
    // therefore check the pointer before they use it.
    std::unique_ptr<ShareModel> modelFor(const QString &path)
    {
        auto model = std::make_unique<ShareModel>();
        // The testers are attached before the account and the path are set, so that they see the
        // very first rows come in.
        addTesters(model.get());
        model->setAccountState(_fixture.accountState());
        model->setLocalPath(path);
        // Loaded: the item's properties, the first list and the internal link.
        if (!QTest::qWaitFor([&] { return !model->fetchOngoing() && model->hasInitialShareFetchCompleted(); }, 20000)) {
            return nullptr;
        }
        (void)QTest::qWaitFor([&] { return row(*model, Share::TypeInternalLink) >= 0; }, 5000);
        // The result of the 5 s wait for the internal link is dropped on purpose of the (void)
        // cast, so a model comes back even without that row. A test that depends on the row has to
        // check for it.
        return model;
    }

    // Gives the first row of a share type below row `after`, or -1. With user shares in rows 1 and
    // 2, row(model, TypeUser) is 1, row(model, TypeUser, 1) is 2 and row(model, TypeUser, 2) is
    // -1.
    static int row(const ShareModel &model, int type, int after = -1)
    {
        for (int i = after + 1; i < model.rowCount(); ++i) {
            if (model.index(i).data(ShareModel::ShareTypeRole).toInt() == type) {
                return i;
            }
        }
        return -1;
    }

    // Without a row of that type the index is invalid and so is the returned variant, which reads
    // as false, 0 or an empty string. A check that something is false or empty therefore does not
    // show that the row exists.
    static QVariant value(const ShareModel &model, int type, int role) { return model.index(row(model, type)).data(role); }

    // The share comes wrapped in a variant, the form in which the model's FromQml methods take it.
    static QVariant shareOf(const ShareModel &model, int type) { return value(model, type, ShareModel::ShareRole); }

    // Finds the first share of the type, so it is meant for tests with one share of that type.
    // With none it gives an empty object, whose fields read as 0 or an empty string; a check on a
    // cleared permission bit would then hold too.
    QJsonObject serverShare(int type)
    {
        for (const auto &share : _fixture.shares()) {
            if (share.toObject().value(QStringLiteral("share_type")).toInt() == type) {
                return share.toObject();
            }
        }
        return {};
    }

    // The server's enforced passwords, and the account told of them.
    void setEnforcedPasswords(bool enforced)
    {
        // The same object is used for public links and for e-mail shares, so both kinds switch
        // together.
        const auto enforcedObject = QJsonObject { { QStringLiteral("password"), QJsonObject { { QStringLiteral("enforced"), enforced } } } };
        _fixture.server().setConfig({ { QStringLiteral("capabilities"), QJsonObject { { QStringLiteral("files_sharing"),
            QJsonObject { { QStringLiteral("public"), enforcedObject }, { QStringLiteral("sharebymail"), enforcedObject } } } } } });
        // Changing the server is not enough, since the model goes by the capabilities the account
        // has fetched. A QVERIFY that fails here leaves only this helper: the test is marked
        // failed, but the calling function runs on.
        QVERIFY(_fixture.refreshCapabilities());
    }

    // The condition is checked again and again while events are handled, for up to 20 s, so it
    // must have no side effects. It may also look at the server, as the permission tests do.
    static bool waitForRows(const ShareModel &model, const std::function<bool()> &condition)
    {
        return QTest::qWaitFor(condition, 20000);
    }

private slots:
    // If this fails, Qt Test skips the test functions, so they need not check that the server is
    // running.
    void initTestCase() { QVERIFY2(_fixture.start(), qPrintable(_fixture.errorString())); }
    void cleanupTestCase() { _fixture.clear(); }
    void init()
    {
        // Tests leave shares behind, while others, such as testPasswordRequests, expect to start
        // with none. The reset clears them but keeps the files, whose paths the fixture hands out.
        _fixture.server().control("POST", QStringLiteral("reset"), { { QStringLiteral("keep_files"), true } });
        // The random function is static and so shared by all models. Resetting it here covers a
        // test that ends without putting it back, be it after a failed check or, as
        // testPasswordRequests does, by design.
        ShareModel::setRandomBytesFunctionForTest(nullptr);
    }

    // A file without shares: the link placeholder and the internal link,
    // whose link is the server's private link; what the user may do.
    void testFreshFile()
    {
        auto model = modelFor(_fixture.file());
        QVERIFY(model);
        QVERIFY(model->canShare() && model->sharingEnabled() && model->publicLinkSharesEnabled() && model->serverAllowsResharing());
        // Exactly two rows, so neither kind may be listed twice.
        QCOMPARE(model->rowCount(), 2);
        QCOMPARE(value(*model, Share::TypePlaceholderLink, Qt::DisplayRole).toString(), QStringLiteral("Link share"));
        QCOMPARE(value(*model, Share::TypeInternalLink, Qt::DisplayRole).toString(), QStringLiteral("Internal link"));
        const auto internalLink = value(*model, Share::TypeInternalLink, ShareModel::LinkRole);
        // The type is checked by itself because toString() would turn a QUrl into the same text,
        // and the comparison below could not tell the two apart.
        QCOMPARE(internalLink.typeId(), QMetaType::QString);
        // The expected link is built from the file id the server holds for the path in alice's
        // tree: with id 12 it ends in "/index.php/f/12".
        QCOMPARE(internalLink.toString(),
            _fixture.account()->url().toString() + QStringLiteral("/index.php/f/")
                + QString::number(_fixture.server().tree(QStringLiteral("alice")).value(QStringLiteral("Shared/report.txt")).toObject().value(QStringLiteral("fileid")).toInt()));
        QCOMPARE(value(*model, Share::TypeInternalLink, ShareModel::IconUrlRole).toString(), QStringLiteral("image://svgimage-custom-color/external.svg"));
        QCOMPARE(value(*model, Share::TypePlaceholderLink, ShareModel::SharedItemTypeRole).toInt(), int(ShareModel::SharedItemType::SharedItemTypeFile));
    }

    // A link, a user share, a group share and an e-mail share made through
    // the model; each change of the window's reaches the server, the
    // placeholder goes while a link exists, and deleting ends with the
    // server holding nothing.
    void testShareLifecycle()
    {
        auto model = modelFor(_fixture.file());
        QVERIFY(model);
        // This spy covers every step until the deletions start, where it must still be empty: all
        // of these changes have to succeed without an error.
        QSignalSpy errors(model.get(), &ShareModel::serverError);

        model->createNewLinkShare();
        QVERIFY(waitForRows(*model, [&] { return row(*model, Share::TypeLink) >= 0; }));
        QCOMPARE(row(*model, Share::TypePlaceholderLink), -1);
        // The same share handle serves all the changes below, so the model has to accept one that
        // was obtained before earlier changes.
        const auto link = shareOf(*model, Share::TypeLink);
        QCOMPARE(value(*model, Share::TypeLink, Qt::DisplayRole).toString(), QStringLiteral("Share link"));
        // The public address is made from the token the server chose. Should the server hold null
        // as the token, the expected address is empty.
        QCOMPARE(value(*model, Share::TypeLink, ShareModel::LinkRole).toUrl().toString(), serverShare(3).value(QStringLiteral("token")).isNull()
            ? QString() : _fixture.account()->url().toString() + QStringLiteral("/index.php/s/") + serverShare(3).value(QStringLiteral("token")).toString());

        model->setSharePasswordFromQml(link, QStringLiteral("Link-pass-1"));
        QVERIFY(waitForRows(*model, [&] { return value(*model, Share::TypeLink, ShareModel::PasswordProtectEnabledRole).toBool(); }));
        // The model gives back the password in plain text, as the user typed it, whereas the
        // server's record starts with "sha256:". The value shown can thus not come from that
        // record.
        QCOMPARE(value(*model, Share::TypeLink, ShareModel::PasswordRole).toString(), QStringLiteral("Link-pass-1"));
        QVERIFY(serverShare(3).value(QStringLiteral("password")).toString().startsWith(QLatin1String("sha256:")));
        const auto expiry = QDate::currentDate().addDays(5);
        // Dates travel as milliseconds since the epoch at midnight UTC and reach the server as a
        // plain date: 1893888000000 becomes 2030-01-06. Local midnight would shift the day east of
        // Greenwich, as midnight at UTC+2 is still 22:00 of the day before in UTC.
        model->setShareExpireDateFromQml(link, expiry.startOfDay(Qt::UTC).toMSecsSinceEpoch());
        QVERIFY(waitForRows(*model, [&] { return value(*model, Share::TypeLink, ShareModel::ExpireDateEnabledRole).toBool(); }));
        QCOMPARE(value(*model, Share::TypeLink, ShareModel::ExpireDateRole).toLongLong(), expiry.startOfDay(Qt::UTC).toMSecsSinceEpoch());
        QCOMPARE(serverShare(3).value(QStringLiteral("expiration")).toString(), expiry.toString(Qt::ISODate));
        model->setLinkShareLabelFromQml(link, QStringLiteral("For the press"));
        QVERIFY(waitForRows(*model, [&] { return value(*model, Share::TypeLink, ShareModel::LinkShareLabelRole).toString() == QLatin1String("For the press"); }));
        // A label is added in brackets to the text "Share link" that an unlabelled link shows.
        QCOMPARE(value(*model, Share::TypeLink, Qt::DisplayRole).toString(), QStringLiteral("Share link (For the press)"));
        model->toggleHideDownloadFromQml(link, true);
        QVERIFY(waitForRows(*model, [&] { return value(*model, Share::TypeLink, ShareModel::HideDownloadEnabledRole).toBool(); }));
        // Once the new value is in, the switch must be usable again; testFailedChangeUnlocks
        // checks the same for a refused change.
        QVERIFY(!value(*model, Share::TypeLink, ShareModel::IsHideDownloadEnabledChangeInProgress).toBool());
        QVERIFY(serverShare(3).value(QStringLiteral("hide_download")).toBool());
        // The note holds markup on purpose: it must come back letter for letter, neither escaped
        // nor stripped.
        model->setShareNoteFromQml(link, QStringLiteral("<b>read</b>"));
        QVERIFY(waitForRows(*model, [&] { return value(*model, Share::TypeLink, ShareModel::NoteRole).toString() == QLatin1String("<b>read</b>"); }));

        const auto bob = ShareePtr::create(QStringLiteral("bob"), QStringLiteral("Bob"), Sharee::User);
        model->createNewUserGroupShareFromQml(QVariant::fromValue(bob));
        QVERIFY(waitForRows(*model, [&] { return row(*model, Share::TypeUser) >= 0; }));
        QCOMPARE(value(*model, Share::TypeUser, Qt::DisplayRole).toString(), QStringLiteral("Bob"));
        QVERIFY(value(*model, Share::TypeUser, ShareModel::AvatarUrlRole).toString().endsWith(QLatin1String("/remote.php/dav/avatars/bob/64.png")));
        QCOMPARE(serverShare(0).value(QStringLiteral("share_with")).toString(), QStringLiteral("bob"));
        // Counts recipients, not shares: the link is a share too but has no recipient. After the
        // group and the e-mail share below there are four shares and three recipients.
        QCOMPARE(model->sharees().size(), 1);
        const auto user = shareOf(*model, Share::TypeUser);
        // Made with the editing right, as the server holds it.
        QVERIFY(serverShare(0).value(QStringLiteral("permissions")).toInt() & 2);
        QVERIFY(value(*model, Share::TypeUser, ShareModel::EditingAllowedRole).toBool());
        model->toggleShareAllowEditingFromQml(user, false);
        // Both conditions are needed. The server can already hold the new permissions while the
        // model has yet to handle the reply, and until then the row still counts as being changed.
        QVERIFY(waitForRows(*model, [&] { return !(serverShare(0).value(QStringLiteral("permissions")).toInt() & 2)
                                                && !value(*model, Share::TypeUser, ShareModel::IsSharePermissionsChangeInProgress).toBool(); }));
        QVERIFY(!value(*model, Share::TypeUser, ShareModel::EditingAllowedRole).toBool());

        model->createNewUserGroupShareFromQml(QVariant::fromValue(ShareePtr::create(QStringLiteral("staff"), QStringLiteral("staff"), Sharee::Group)));
        QVERIFY(waitForRows(*model, [&] { return row(*model, Share::TypeGroup) >= 0; }));
        QCOMPARE(value(*model, Share::TypeGroup, Qt::DisplayRole).toString(), QStringLiteral("staff (group)"));
        model->createNewUserGroupShareFromQml(QVariant::fromValue(ShareePtr::create(QStringLiteral("carol@example.org"), QStringLiteral("carol@example.org"), Sharee::Email)));
        QVERIFY(waitForRows(*model, [&] { return row(*model, Share::TypeEmail) >= 0; }));
        QCOMPARE(_fixture.shares().size(), 4);
        QCOMPARE(model->sharees().size(), 3);
        QVERIFY(errors.isEmpty());

        // Each turn looks the share up by type again, since rows move as others go, and waits for
        // its row to vanish before the next deletion. The link goes last, so the placeholder's
        // return is checked when nothing else is left.
        for (const auto type : { Share::TypeUser, Share::TypeGroup, Share::TypeEmail, Share::TypeLink }) {
            model->deleteShareFromQml(shareOf(*model, type));
            QVERIFY(waitForRows(*model, [&] { return row(*model, type) < 0; }));
        }
        QVERIFY(_fixture.shares().isEmpty());
        QVERIFY(model->sharees().isEmpty());
        // The last link gone, the placeholder is back.
        QVERIFY(row(*model, Share::TypePlaceholderLink) >= 0);
    }

    // Shares made elsewhere show when the model loads; two recipients with
    // the same name show their ids; a share of another owner's file is not
    // listed, but who shared the item with the user is.
    void testListAndDuplicateNames()
    {
        // Places a share on the server directly, past the model. The owner is alice unless the
        // share names another, as the third one below does with bob.
        const auto add = [this](const QJsonObject &share) {
            auto spec = share;
            spec.insert(QStringLiteral("owner"), spec.value(QStringLiteral("owner")).toString(QStringLiteral("alice")));
            _fixture.server().control("POST", QStringLiteral("sharing"), { { QStringLiteral("share"), spec } });
        };
        add({ { QStringLiteral("path"), QStringLiteral("/Shared/report.txt") }, { QStringLiteral("share_type"), 0 },
            { QStringLiteral("share_with"), QStringLiteral("bob") }, { QStringLiteral("share_with_displayname"), QStringLiteral("Sam") } });
        add({ { QStringLiteral("path"), QStringLiteral("/Shared/report.txt") }, { QStringLiteral("share_type"), 0 },
            { QStringLiteral("share_with"), QStringLiteral("sam2") }, { QStringLiteral("share_with_displayname"), QStringLiteral("Sam") } });
        // The share that gives alice the file: it is bob's, and `target` is where it appears in
        // her tree. It feeds the owner's name and the expiry checked further down and must not
        // become a row, as the owner of the file's shares listed here is alice.
        add({ { QStringLiteral("owner"), QStringLiteral("bob") }, { QStringLiteral("path"), QStringLiteral("/") },
            { QStringLiteral("target"), QStringLiteral("/Shared/report.txt") }, { QStringLiteral("share_type"), 0 },
            { QStringLiteral("share_with"), QStringLiteral("alice") }, { QStringLiteral("expiration"), QDate::currentDate().addDays(3).toString(Qt::ISODate) } });
        auto model = modelFor(_fixture.file());
        QVERIFY(model);
        const auto first = row(*model, Share::TypeUser);
        // Searching on from the first hit finds the second user row. The checks below also fix the
        // order: of two equal names, the one with id bob comes before sam2.
        const auto second = row(*model, Share::TypeUser, first);
        QVERIFY(first >= 0 && second >= 0);
        QCOMPARE(model->index(first).data().toString(), QStringLiteral("Sam (bob)"));
        QCOMPARE(model->index(second).data().toString(), QStringLiteral("Sam (sam2)"));
        // modelFor() waits for the share list and the internal link but not for who shared the
        // item, so that gets a wait of its own.
        QVERIFY(waitForRows(*model, [&] { return model->displayShareOwner(); }));
        QCOMPARE(model->shareOwnerDisplayName(), QStringLiteral("Bob"));
        QVERIFY(model->sharedWithMeExpires());
        // The share expires on today's date plus three, and the text counts whole days from today.
        QCOMPARE(model->sharedWithMeRemainingTimeString(), QStringLiteral("3 days"));

        model->deleteShareFromQml(model->index(first).data(ShareModel::ShareRole));
        // The inner call finds the first user row and the outer one looks for another behind it,
        // so the condition holds once at most one is left. The next check shows that it is one,
        // and that its name lost the id now that it is unique.
        QVERIFY(waitForRows(*model, [&] { return row(*model, Share::TypeUser, row(*model, Share::TypeUser)) < 0; }));
        QCOMPARE(value(*model, Share::TypeUser, Qt::DisplayRole).toString(), QStringLiteral("Sam"));
    }

    // A refused change of permissions or of the download switch unlocks the
    // switch again and keeps the share's value.
    void testFailedChangeUnlocks()
    {
        auto model = modelFor(_fixture.file());
        QVERIFY(model);
        model->createNewLinkShare();
        QVERIFY(waitForRows(*model, [&] { return row(*model, Share::TypeLink) >= 0; }));
        const auto link = shareOf(*model, Share::TypeLink);
        // The fault answers two requests, one for the download switch and one for the permissions;
        // the third PUT of this test then reaches the real handler. The message in the body is the
        // text the model is expected to report.
        _fixture.server().addFault({ { QStringLiteral("method"), QStringLiteral("PUT") }, { QStringLiteral("path"), QStringLiteral("/shares/") },
            { QStringLiteral("status"), 400 }, { QStringLiteral("times"), 2 },
            { QStringLiteral("body"), QStringLiteral(R"({"ocs":{"meta":{"statuscode":400,"message":"refused"}}})") } });
        QSignalSpy errors(model.get(), &ShareModel::serverError);
        model->toggleHideDownloadFromQml(link, true);
        // Checked before the event loop runs again, so the lock has to be set by the call itself
        // and not by the reply.
        QVERIFY(value(*model, Share::TypeLink, ShareModel::IsHideDownloadEnabledChangeInProgress).toBool());
        QVERIFY(errors.wait(20000));
        QVERIFY(!value(*model, Share::TypeLink, ShareModel::IsHideDownloadEnabledChangeInProgress).toBool());
        QVERIFY(!value(*model, Share::TypeLink, ShareModel::HideDownloadEnabledRole).toBool());
        model->toggleShareAllowEditingFromQml(link, true);
        // wait() returns on a new signal, so the error of the first refusal does not satisfy it.
        QVERIFY(errors.wait(20000));
        QCOMPARE(errors.last().at(1).toString(), QStringLiteral("refused"));
        QVERIFY(!value(*model, Share::TypeLink, ShareModel::IsSharePermissionsChangeInProgress).toBool());
        // Unlocked: the next change is sent and lands.
        model->toggleHideDownloadFromQml(link, true);
        QVERIFY(waitForRows(*model, [&] { return value(*model, Share::TypeLink, ShareModel::HideDownloadEnabledRole).toBool(); }));
    }

    // A reply for an earlier file never fills the model of the next one.
    void testLateReplyOfEarlierPath()
    {
        // The path of a fault is a pattern, here one for addresses ending in report.txt. Holding
        // back that file's properties for 1.5 s lets the folder's answer overtake them.
        _fixture.server().addFault({ { QStringLiteral("method"), QStringLiteral("PROPFIND") }, { QStringLiteral("path"), QStringLiteral("report\\.txt$") },
            { QStringLiteral("delay_ms"), 1500 } });
        // Built by hand, because modelFor() would wait until the first path has loaded, and this
        // test needs its request to be still under way.
        ShareModel model;
        addTesters(&model);
        model.setAccountState(_fixture.accountState());
        FinishedReplies replies(_fixture.account());
        model.setLocalPath(_fixture.file());
        // No event is handled between the two calls, so the first path's reply cannot have been
        // handled when the path changes.
        model.setLocalPath(_fixture.folderPath());
        QVERIFY(QTest::qWaitFor([&] { return row(model, Share::TypeInternalLink) >= 0; }, 20000));
        const auto projectLink = value(model, Share::TypeInternalLink, ShareModel::LinkRole).toString();
        // The earlier file's answer has come and been handled.
        QVERIFY(replies.waitFor("PROPFIND", QStringLiteral("/report.txt")));
        QCOMPARE(value(model, Share::TypeInternalLink, ShareModel::LinkRole).toString(), projectLink);
        // The late reply must not add a second internal link either: the folder keeps its
        // placeholder and its one link.
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(value(model, Share::TypeInternalLink, ShareModel::SharedItemTypeRole).toInt(), int(ShareModel::SharedItemType::SharedItemTypeFolder));
    }

    // A list longer than the model adds in one turn of the event loop:
    // every share a row, in the sorted model's order, and a name repeated
    // far apart shown with its id on both rows. A new path while the list is still being added shows only the
    // new item's shares; a model dropped while its list is parsed or added
    // takes nothing down.
    void testLongShareList()
    {
        // With 2300 shares the indices run from 0 to 2299, and lateIndex is 2297. As 2297 % 3 is 2
        // it falls on a person, which the static_assert keeps true should the count change.
        constexpr int count = 2300;
        // Every third share is a link; these two are people.
        constexpr int lateIndex = count - 3;
        static_assert(lateIndex % 3 != 0);
        QJsonArray shares;
        for (int i = 0; i < count; ++i) {
            QJsonObject share { { QStringLiteral("owner"), QStringLiteral("alice") }, { QStringLiteral("path"), QStringLiteral("/Shared/report.txt") } };
            if (i % 3 == 0) {
                share.insert(QStringLiteral("share_type"), 3);
                share.insert(QStringLiteral("token"), QStringLiteral("token%1").arg(i));
                // Labels run against the order of creation: share 0 is "Link 2300", share 3 is
                // "Link 2297" and share 2298 is "Link 0002". The list thus has to be sorted to
                // come out right, and the padding to four digits makes text order equal number
                // order.
                share.insert(QStringLiteral("label"), QStringLiteral("Link %1").arg(count - i, 4, 10, QLatin1Char('0')));
            } else {
                // Two shares far apart name two people alike.
                const bool late = i == 10 || i == lateIndex;
                share.insert(QStringLiteral("share_type"), 0);
                share.insert(QStringLiteral("share_with"), late ? QStringLiteral("late%1").arg(i) : QStringLiteral("user%1").arg(i));
                share.insert(QStringLiteral("share_with_displayname"), late ? QStringLiteral("Late") : QStringLiteral("User %1").arg(i));
            }
            shares.append(share);
        }
        // All shares go in with one request. The ids come back in the order of the array, so
        // ids.at(i) belongs to share i; the checks by index below rest on that.
        const auto ids = _fixture.server().control("POST", QStringLiteral("sharing"), { { QStringLiteral("shares"), shares } }).value(QStringLiteral("ids")).toArray();
        QCOMPARE(ids.size(), count);
        const auto project = _fixture.server().control("POST", QStringLiteral("sharing"), { { QStringLiteral("share"), QJsonObject {
            { QStringLiteral("owner"), QStringLiteral("alice") }, { QStringLiteral("path"), QStringLiteral("/Shared/Project") }, { QStringLiteral("share_type"), 0 },
            { QStringLiteral("share_with"), QStringLiteral("carol") } } } }).value(QStringLiteral("id")).toInt();

        const auto loaded = [](const ShareModel &model) {
            return QTest::qWaitFor([&] { return model.hasInitialShareFetchCompleted() && !model.fetchOngoing() && row(model, Share::TypeInternalLink) >= 0; }, 20000);
        };
        // The first part is in while the rest waits for the next turn.
        const auto onFirstPart = [](ShareModel &model, std::function<void()> action) {
            // The handle is held in a shared pointer because the lambda has to disconnect itself,
            // yet connect() returns the handle only after the lambda has been copied into it.
            auto once = std::make_shared<QMetaObject::Connection>();
            *once = QObject::connect(&model, &QAbstractItemModel::rowsInserted, &model, [&model, once, action] {
                if (model.rowCount() >= 100 && !model.hasInitialShareFetchCompleted()) {
                    QObject::disconnect(*once);
                    // Queued, since the action changes the path or deletes the model, and neither
                    // may happen inside the model's own rowsInserted signal while it is still
                    // adding rows.
                    QMetaObject::invokeMethod(&model, action, Qt::QueuedConnection);
                }
            });
        };

        {
            ShareModel model;
            addTesters(&model);
            // Declared after its source, so it is destroyed first and does not outlive the model
            // it reads from.
            SortedShareModel sorted;
            sorted.setSourceModel(&model);
            new QAbstractItemModelTester(&sorted, QAbstractItemModelTester::FailureReportingMode::QtTest, &sorted);
            model.setAccountState(_fixture.accountState());
            model.setLocalPath(_fixture.file());
            QVERIFY(loaded(model));
            // The one extra row is the internal link. The link shares leave no room for the
            // placeholder.
            QCOMPARE(model.rowCount(), count + 1);
            QCOMPARE(sorted.rowCount(), count + 1);
            // The internal link comes in whenever the item's properties do.
            QStringList shown;
            QStringList expected;
            QHash<QString, QString> texts;
            for (int i = 0; i < model.rowCount(); ++i) {
                const auto id = model.index(i).data(ShareModel::ShareIdRole).toString();
                if (model.index(i).data(ShareModel::ShareTypeRole).toInt() != Share::TypeInternalLink) {
                    shown << id;
                    texts.insert(id, model.index(i).data().toString());
                }
            }
            for (const auto &id : ids) {
                expected << QString::number(id.toInt());
            }
            // In the sorted model's order already, so that each part lands in one place there.
            QStringList sortedIds;
            // The last sorted row is the internal link, which `shown` leaves out as well, so the
            // loop stops one short and both lists hold the same kinds of row.
            for (int i = 0; i < sorted.rowCount() - 1; ++i) {
                sortedIds << sorted.index(i, 0).data(ShareModel::ShareIdRole).toString();
            }
            // Compared before sorting, this checks the order of the rows. The comparison after
            // sorting both sides checks that no share is missing or doubled; that the ids are
            // sorted as text there does not matter, as both sides are.
            QCOMPARE(shown, sortedIds);
            std::sort(shown.begin(), shown.end());
            std::sort(expected.begin(), expected.end());
            QCOMPARE(shown, expected);
            const auto textOf = [&](int i) { return texts.value(QString::number(ids.at(i).toInt())); };
            // Shares 10 and 2297 carry the same name but arrive far apart, so the row shown early
            // has to gain its id when the other comes in. Share 11 has a name of its own and stays
            // as it is.
            QCOMPARE(textOf(10), QStringLiteral("Late (late10)"));
            QCOMPARE(textOf(lateIndex), QStringLiteral("Late (late%1)").arg(lateIndex));
            QCOMPARE(textOf(11), QStringLiteral("User 11"));
            // Links by label, then the people by name, the internal link last.
            QStringList labels;
            QStringList names;
            for (int i = 0; i < sorted.rowCount() - 1; ++i) {
                const auto share = sorted.index(i, 0).data(ShareModel::ShareRole).value<SharePtr>();
                if (share->getShareType() == Share::TypeLink) {
                    // Once a person has been seen, any further link is out of place, so each link
                    // must meet an empty list of names.
                    QVERIFY2(names.isEmpty(), "a link after a person");
                    labels << share.objectCast<LinkShare>()->getLabel();
                } else {
                    names << share->getShareWith()->format();
                }
            }
            // Links sit at 0, 3, 6 and so on up to 2298, which makes 767; (2300 + 2) / 3 rounds
            // down to the same number.
            QCOMPARE(labels.size(), (count + 2) / 3);
            QVERIFY(std::is_sorted(labels.cbegin(), labels.cend()));
            // Names compare as text and not by number, so "User 10" rightly stands before "User
            // 2".
            QVERIFY(std::is_sorted(names.cbegin(), names.cend()));
            QCOMPARE(sorted.index(count, 0).data(ShareModel::ShareTypeRole).toInt(), int(Share::TypeInternalLink));
        }

        {
            ShareModel model;
            addTesters(&model);
            SortedShareModel sorted;
            sorted.setSourceModel(&model);
            model.setAccountState(_fixture.accountState());
            onFirstPart(model, [&] { model.setLocalPath(_fixture.folderPath()); });
            model.setLocalPath(_fixture.file());
            // The switch happens in a queued call while the file's list is coming in. Waiting for
            // it first makes sure that loaded() speaks of the folder and not of the file.
            QVERIFY(QTest::qWaitFor([&] { return model.localPath() == _fixture.folderPath(); }, 20000));
            QVERIFY(loaded(model));
            QStringList shown;
            for (int i = 0; i < model.rowCount(); ++i) {
                shown << model.index(i).data(ShareModel::ShareIdRole).toString();
            }
            // The folder's user share, the link placeholder and the internal link.
            QCOMPARE(shown.size(), 3);
            // The folder's one share beside its links, none of the file's.
            QVERIFY2(shown.contains(QString::number(project)), qPrintable(shown.join(QLatin1Char(','))));
            QCOMPARE(sorted.rowCount(), 3);
        }

        // Dropped while its list is parsed, and while it is added.
        auto parsing = std::make_unique<ShareModel>();
        parsing->setAccountState(_fixture.accountState());
        // The model is the receiver, so the connection ends with it. Only the reply with the share
        // list counts, told from the account's other replies by its query; resetting the pointer
        // on one of those would drop the model too early to test the parsing.
        QObject::connect(_fixture.account()->networkAccessManager(), &QNetworkAccessManager::finished, parsing.get(), [&parsing](QNetworkReply *reply) {
            // Queued: the job reads its reply in this emission and hands it to a worker.
            if (reply->url().toString().contains(QStringLiteral("reshares=true"))) {
                QMetaObject::invokeMethod(parsing.get(), [&parsing] { parsing.reset(); }, Qt::QueuedConnection);
            }
        });
        parsing->setLocalPath(_fixture.file());
        QVERIFY(QTest::qWaitFor([&] { return !parsing; }, 20000));
        // The action deletes the model itself, so an owning pointer would delete it twice.
        // QPointer owns nothing and turns null when the object goes, which is what the wait below
        // looks for.
        QPointer<ShareModel> adding = new ShareModel;
        adding->setAccountState(_fixture.accountState());
        onFirstPart(*adding, [&] { delete adding.data(); });
        adding->setLocalPath(_fixture.file());
        QVERIFY(QTest::qWaitFor([&] { return adding.isNull(); }, 20000));
        // The event loop went on past both, and a new model still loads.
        auto after = modelFor(_fixture.folderPath());
        QVERIFY(after);
    }

    // A refused note, of a user share as of a link, is reported as a note
    // refusal of that share with the server's text; the share keeps its note
    // and its row is not refreshed (which would replace what the user typed).
    void testRefusedNote_data()
    {
        QTest::addColumn<int>("type");
        QTest::newRow("user share") << int(Share::TypeUser);
        QTest::newRow("link") << int(Share::TypeLink);
    }

    void testRefusedNote()
    {
        QFETCH(int, type);
        auto model = modelFor(_fixture.file());
        QVERIFY(model);
        if (type == Share::TypeLink) {
            model->createNewLinkShare();
        } else {
            model->createNewUserGroupShareFromQml(QVariant::fromValue(ShareePtr::create(QStringLiteral("bob"), QStringLiteral("Bob"), Sharee::User)));
        }
        QVERIFY(waitForRows(*model, [&] { return row(*model, type) >= 0; }));
        // The server answers the PUT with its own words, which have to arrive unchanged in the
        // signal checked below.
        _fixture.server().addFault({ { QStringLiteral("method"), QStringLiteral("PUT") }, { QStringLiteral("path"), QStringLiteral("/shares/") },
            { QStringLiteral("status"), 400 }, { QStringLiteral("body"), QStringLiteral(R"({"ocs":{"meta":{"statuscode":400,"message":"Notes are switched off"}}})") } });
        // All spies are made before the note is set. The refusal has to come as noteSetError
        // alone: a serverError as well would report it twice, and a dataChanged would refresh the
        // row.
        QSignalSpy noteErrors(model.get(), &ShareModel::noteSetError);
        QSignalSpy errors(model.get(), &ShareModel::serverError);
        QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
        model->setShareNoteFromQml(shareOf(*model, type), QStringLiteral("see page 3"));
        QVERIFY(noteErrors.wait(20000));
        // The signal carries the share's id, the status and the text, in that order; the id lets a
        // window with several shares find the field concerned.
        QCOMPARE(noteErrors.first().at(0).toString(), value(*model, type, ShareModel::ShareIdRole).toString());
        QCOMPARE(noteErrors.first().at(1).toInt(), 400);
        QCOMPARE(noteErrors.first().at(2).toString(), QStringLiteral("Notes are switched off"));
        QCOMPARE(errors.count(), 0);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(value(*model, type, ShareModel::NoteRole).toString(), QString());
        // The type number serves both sides: the model's share types have the same values as the
        // server's share_type field.
        QVERIFY(serverShare(type).value(QStringLiteral("note")).toString().isEmpty());
    }

    // A team share has no note and no expiry: nothing is sent, and the
    // window hears at once why, so that no field waits for an answer.
    void testTeamShareTakesNoNoteOrExpiry()
    {
        // The team share is put on the server directly, and the model then finds it while loading.
        _fixture.server().control("POST", QStringLiteral("sharing"), { { QStringLiteral("share"),
            QJsonObject { { QStringLiteral("owner"), QStringLiteral("alice") }, { QStringLiteral("path"), QStringLiteral("/Shared/report.txt") },
                { QStringLiteral("share_type"), 7 }, { QStringLiteral("share_with"), QStringLiteral("team1") },
                { QStringLiteral("share_with_displayname"), QStringLiteral("Team") } } } });
        auto model = modelFor(_fixture.file());
        QVERIFY(model);
        QVERIFY(waitForRows(*model, [&] { return row(*model, Share::TypeTeam) >= 0; }));
        const auto team = shareOf(*model, Share::TypeTeam);
        const auto teamId = value(*model, Share::TypeTeam, ShareModel::ShareIdRole).toString();
        QSignalSpy errors(model.get(), &ShareModel::serverError);
        QSignalSpy noteErrors(model.get(), &ShareModel::noteSetError);

        model->toggleShareExpirationDateFromQml(team, true);
        model->setShareExpireDateFromQml(team, QDateTime(QDate::currentDate().addDays(3), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch());
        // There is no wait between the calls and this count, so each of the two has to emit its
        // error before it returns, without asking the server.
        QCOMPARE(errors.count(), 2);
        for (const auto &error : errors) {
            QVERIFY2(error.at(1).toString().contains(QLatin1String("cannot have an expiration date")), qPrintable(error.at(1).toString()));
        }
        // A refused note goes out through noteSetError even here, where no request is made, so the
        // window handles it like a refusal by the server.
        model->setShareNoteFromQml(team, QStringLiteral("for the team"));
        QCOMPARE(noteErrors.count(), 1);
        QCOMPARE(noteErrors.first().at(0).toString(), teamId);
        QVERIFY2(noteErrors.first().at(2).toString().contains(QLatin1String("cannot carry a note")), qPrintable(noteErrors.first().at(2).toString()));

        QVERIFY(!value(*model, Share::TypeTeam, ShareModel::ExpireDateEnabledRole).toBool());
        QVERIFY(!value(*model, Share::TypeTeam, ShareModel::NoteEnabledRole).toBool());
        QVERIFY(serverShare(7).value(QStringLiteral("note")).toString().isEmpty());
        QVERIFY(serverShare(7).value(QStringLiteral("expiration")).isNull());
    }

    // A page that is no share API answer, though sent with status 200 (a
    // proxy's or a login page), confirms nothing: creating a link and
    // changing a share's note end with an error the user can read.
    void testPageThatIsNoShareApiAnswer()
    {
        auto model = modelFor(_fixture.file());
        QVERIFY(model);
        // Answers the next request of the given method with a web page. The path has no slash at
        // the end, so it fits both the POST that creates a share and the PUT that changes one.
        const auto proxyPage = [this](const QString &method) {
            _fixture.server().addFault({ { QStringLiteral("method"), method }, { QStringLiteral("path"), QStringLiteral("/shares") },
                { QStringLiteral("status"), 200 }, { QStringLiteral("content_type"), QStringLiteral("text/html") },
                { QStringLiteral("body"), QStringLiteral("<html><body>Please sign in to the proxy</body></html>") } });
        };
        QSignalSpy errors(model.get(), &ShareModel::serverError);
        proxyPage(QStringLiteral("POST"));
        model->createNewLinkShare();
        QVERIFY(errors.wait(20000));
        // The status reported is the 200 the page came with, so a handler must not take the number
        // alone as a sign of success.
        QCOMPARE(errors.first().at(0).toInt(), 200);
        QVERIFY(errors.first().at(1).toString().contains(QLatin1String("not a reply of its share API")));
        QCOMPARE(row(*model, Share::TypeLink), -1);
        // The failed attempt leaves the list as it was, with the placeholder from which the user
        // can try again.
        QVERIFY(row(*model, Share::TypePlaceholderLink) >= 0);

        // The fault has been used up by the first attempt, so the same call now gets a real
        // answer, and the link it makes is needed for the note below.
        model->createNewLinkShare();
        QVERIFY(waitForRows(*model, [&] { return row(*model, Share::TypeLink) >= 0; }));
        proxyPage(QStringLiteral("PUT"));
        QSignalSpy noteErrors(model.get(), &ShareModel::noteSetError);
        model->setShareNoteFromQml(shareOf(*model, Share::TypeLink), QStringLiteral("for the board"));
        QVERIFY(noteErrors.wait(20000));
        QCOMPARE(noteErrors.last().at(1).toInt(), 200);
        QVERIFY(!noteErrors.last().at(2).toString().isEmpty());
        QCOMPARE(value(*model, Share::TypeLink, ShareModel::NoteRole).toString(), QString());
    }

    // The permission modes of a folder's share and their wire values.
    void testPermissionModes()
    {
        auto model = modelFor(_fixture.folderPath());
        QVERIFY(model);
        model->createNewUserGroupShareFromQml(QVariant::fromValue(ShareePtr::create(QStringLiteral("bob"), QStringLiteral("Bob"), Sharee::User)));
        QVERIFY(waitForRows(*model, [&] { return row(*model, Share::TypeUser) >= 0; }));
        // A new folder share starts with 31, which is 15 with the resharing bit 16 added. The mode
        // shown does not depend on that bit: 31 reads as upload and editing just as 15 does in the
        // loop below.
        QCOMPARE(serverShare(0).value(QStringLiteral("permissions")).toInt(), 31);
        QCOMPARE(value(*model, Share::TypeUser, ShareModel::CurrentPermissionModeRole).value<ShareModel::SharePermissionsMode>(),
            ShareModel::SharePermissionsMode::ModeUploadAndEditing);
        const auto share = shareOf(*model, Share::TypeUser);
        // Each pair holds a mode and the number the server must then have. Upload and editing
        // comes last on purpose, so that the request for the same mode after the loop changes
        // nothing.
        for (const auto &[mode, wire] : { std::pair { ShareModel::SharePermissionsMode::ModeFileDropOnly, 4 },
                 std::pair { ShareModel::SharePermissionsMode::ModeViewOnly, 1 }, std::pair { ShareModel::SharePermissionsMode::ModeUploadAndEditing, 15 } }) {
            model->changePermissionModeFromQml(share, mode);
            // `wire` is captured by a copy of its own because a structured binding cannot be
            // captured directly before C++20. The wait covers both the server's value and the
            // model's flag, so that the next change does not meet a row still locked.
            QVERIFY(waitForRows(*model, [&, wire = wire] { return serverShare(0).value(QStringLiteral("permissions")).toInt() == wire
                                                                   && !value(*model, Share::TypeUser, ShareModel::IsSharePermissionsChangeInProgress).toBool(); }));
            QCOMPARE(value(*model, Share::TypeUser, ShareModel::CurrentPermissionModeRole).value<ShareModel::SharePermissionsMode>(), mode);
        }
        // The mark limits the log to what comes after it. Choosing the mode already in force must
        // neither lock the row nor send a request; with the row locked, the window would wait for
        // a reply that never comes.
        const int mark = _fixture.logMark();
        model->changePermissionModeFromQml(share, ShareModel::SharePermissionsMode::ModeUploadAndEditing);
        QVERIFY(!value(*model, Share::TypeUser, ShareModel::IsSharePermissionsChangeInProgress).toBool());
        QVERIFY(_fixture.requests(mark, QStringLiteral("/shares")).isEmpty());
        model->toggleShareAllowResharingFromQml(share, true);
        QVERIFY(waitForRows(*model, [&] { return value(*model, Share::TypeUser, ShareModel::ResharingAllowedRole).toBool(); }));
        // Resharing adds 16 to the 15 left by the loop and leaves the other bits alone: 15 + 16 =
        // 31.
        QCOMPARE(serverShare(0).value(QStringLiteral("permissions")).toInt(), 31);
    }

    // Enforced passwords: a link asks the window for one; so does an
    // e-mail recipient, before any request.
    void testPasswordRequests()
    {
        // Set before the model is made, so that it loads with an account that already knows of the
        // rule.
        setEnforcedPasswords(true);
        auto model = modelFor(_fixture.file());
        QVERIFY(model);
        QSignalSpy linkPassword(model.get(), &ShareModel::requestPasswordForLinkShare);
        model->createNewLinkShare();
        QVERIFY(linkPassword.wait(20000));
        // The server must not hold a link without a password in the meantime; the share is made
        // only by the second call, which brings the password.
        QVERIFY(_fixture.shares().isEmpty());
        model->createNewLinkShareWithPassword(QStringLiteral("Given-pass-2"));
        QVERIFY(waitForRows(*model, [&] { return row(*model, Share::TypeLink) >= 0; }));
        QVERIFY(value(*model, Share::TypeLink, ShareModel::PasswordEnforcedRole).toBool());

        QSignalSpy emailPassword(model.get(), &ShareModel::requestPasswordForEmailSharee);
        const int mark = _fixture.logMark();
        const auto carol = ShareePtr::create(QStringLiteral("carol@example.org"), QStringLiteral("carol@example.org"), Sharee::Email);
        model->createNewUserGroupShare(carol);
        // Counted without a wait, so the signal has to come from within the call. For the link
        // above the test waits instead, as that request for a password may come later.
        QCOMPARE(emailPassword.size(), 1);
        QVERIFY(_fixture.requests(mark, QStringLiteral("/shares")).isEmpty());
        model->createNewUserGroupShareWithPasswordFromQml(QVariant::fromValue(carol), QStringLiteral("Mail-pass-3"));
        QVERIFY(waitForRows(*model, [&] { return row(*model, Share::TypeEmail) >= 0; }));
        QVERIFY(value(*model, Share::TypeEmail, ShareModel::PasswordProtectEnabledRole).toBool());
        QVERIFY(value(*model, Share::TypeEmail, ShareModel::PasswordEnforcedRole).toBool());
        // The password switch with a failing random source sends nothing.
        ShareModel::setRandomBytesFunctionForTest(&failingRandom);
        QSignalSpy errors(model.get(), &ShareModel::serverError);
        const int before = _fixture.logMark();
        model->toggleSharePasswordProtectFromQml(shareOf(*model, Share::TypeLink), true);
        // The switch needs a generated password, and the generator has none to give. One error at
        // once and no request means that the link is not sent an empty password.
        QCOMPARE(errors.size(), 1);
        QVERIFY(_fixture.requests(before, QStringLiteral("/shares")).isEmpty());
        // init() resets the server but does not have the account fetch its capabilities again.
        // Without this line later tests that create links would still be asked for a password.
        setEnforcedPasswords(false);
    }

    // Generated passwords: 24 to 28 characters with every class; the first
    // 24 printable; a failed random source gives none.
    void testGeneratePassword()
    {
        // One password can contain every class by chance; 200 of them make it unlikely that a
        // generator which leaves a class out goes unnoticed.
        for (int i = 0; i < 200; ++i) {
            const auto password = ShareModel::generatePassword();
            // The upper bound is 24 plus 4, which leaves room for one more character for each of
            // the four classes checked below.
            QVERIFY(password.size() >= 24 && password.size() <= 28);
            QVERIFY(password.contains(QRegularExpression(QStringLiteral("[0-9]"))));
            QVERIFY(password.contains(QRegularExpression(QStringLiteral("[A-Z]"))));
            QVERIFY(password.contains(QRegularExpression(QStringLiteral("[a-z]"))));
            // The set of special characters. Backslash, hyphen and the square brackets are escaped
            // for the regular expression, and each escape is doubled for C++; an unescaped hyphen
            // would form a range and let other characters pass.
            QVERIFY(password.contains(QRegularExpression(QStringLiteral("[\u00AA\u00BA\\\\/|\"'*+\\-_\u00B4\u00A8{}\u00B7#$%&()=\\[\\]<>;:@~]"))));
        }
        ShareModel::setRandomBytesFunctionForTest(&failingRandom);
        // An empty result tells the caller that there is no password, rather than giving one made
        // from a buffer that was never filled.
        QVERIFY(ShareModel::generatePassword().isEmpty());
        ShareModel::setRandomBytesFunctionForTest(nullptr);
    }

    // The order of the share list.
    void testSortedOrder()
    {
        const auto account = _fixture.account();
        // Makes a share with only what sorting may look at. A null name gives a share without a
        // recipient, and the sharee's type is cast from the share's type, as the two use the same
        // numbers for users and groups.
        const auto share = [&](const QString &id, Share::ShareType type, const QString &name) -> SharePtr {
            return SharePtr::create(account, id, QString(), QString(), QString(), QStringLiteral("/x"), type, false, Share::Permissions(1),
                name.isNull() ? ShareePtr() : ShareePtr::create(name, name, static_cast<Sharee::Type>(type)));
        };
        const auto link = [&](const QString &id, const QString &label) -> SharePtr {
            return QSharedPointer<LinkShare>::create(account, id, QString(), QString(), QString(), QStringLiteral("/x"), QStringLiteral("t"),
                Share::Permissions(1), false, QUrl(), QDate(), QString(), label, false);
        };
        // Given in mixed order, with the internal link first and the placeholder near the end, so
        // that the expected order cannot come about by leaving the rows alone. The share u3 has no
        // recipient, which the comparison has to survive.
        const QList<SharePtr> shares { share(QStringLiteral("i"), Share::TypeInternalLink, {}), share(QStringLiteral("g"), Share::TypeGroup, QStringLiteral("admins")),
            share(QStringLiteral("u1"), Share::TypeUser, QStringLiteral("anna")), link(QStringLiteral("l1"), QStringLiteral("b")),
            share(QStringLiteral("u2"), Share::TypeUser, QStringLiteral("Zoe")), link(QStringLiteral("l2"), QStringLiteral("B")),
            share(QStringLiteral("p"), Share::TypePlaceholderLink, {}), link(QStringLiteral("l3"), QString()), share(QStringLiteral("u3"), Share::TypeUser, {}) };

        // A bare source that answers for ShareRole alone, so the order has to come from the share
        // itself and not from any other role.
        class ListModel : public QAbstractListModel
        {
        public:
            QList<SharePtr> rows;
            int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : rows.size(); }
            QVariant data(const QModelIndex &index, int role) const override
            {
                return role == ShareModel::ShareRole ? QVariant::fromValue(rows.at(index.row())) : QVariant();
            }
        } source;
        // Filled before the sorted model is attached, so the list needs no insert signals.
        source.rows = shares;
        SortedShareModel sorted;
        sorted.setSourceModel(&source);
        new QAbstractItemModelTester(&sorted, QAbstractItemModelTester::FailureReportingMode::QtTest, &sorted);
        QStringList ids;
        for (int i = 0; i < sorted.rowCount(); ++i) {
            ids << sorted.index(i, 0).data(ShareModel::ShareRole).value<SharePtr>()->getId();
        }
        // Placeholder first, then links by label: none, "B", "b". Users follow as Zoe, anna and
        // the one without a recipient, then the group, and the internal link last. Capitals sort
        // before small letters, as "B" is 66 and "b" 98; without regard to case, anna would
        // precede Zoe.
        QCOMPARE(ids, (QStringList { QStringLiteral("p"), QStringLiteral("l3"), QStringLiteral("l2"), QStringLiteral("l1"), QStringLiteral("u2"),
                          QStringLiteral("u1"), QStringLiteral("u3"), QStringLiteral("g"), QStringLiteral("i") }));
    }

    // The recipient search: one request after typing pauses, the block
    // list, the global search entry, and answers for older text dropped.
    void testShareeSearch()
    {
        _fixture.server().control("POST", QStringLiteral("sharing"),
            { { QStringLiteral("directory"), QJsonArray { QJsonObject { { QStringLiteral("id"), QStringLiteral("staffroom") }, { QStringLiteral("name"), QStringLiteral("staff room") }, { QStringLiteral("type"), 10 } } } },
                { QStringLiteral("lookup"), QJsonArray { QJsonObject { { QStringLiteral("id"), QStringLiteral("bob@far.example") }, { QStringLiteral("name"), QStringLiteral("Bob Far") } } } } });
        ShareeModel model;
        addTesters(&model);
        // A short pause keeps the test quick. The three texts below are set with no event handled
        // in between, so the delay cannot run out between them, and only the last text may be
        // sent.
        model.setSearchDelay(100);
        model.setAccountState(_fixture.accountState());
        QSignalSpy ready(&model, &ShareeModel::shareesReady);
        const int mark = _fixture.logMark();
        model.setSearchString(QStringLiteral("s"));
        model.setSearchString(QStringLiteral("st"));
        model.setSearchString(QStringLiteral("sta"));
        QVERIFY(QTest::qWaitFor([&] { return model.rowCount() > 0; }, 20000));
        const auto requests = _fixture.requests(mark, QStringLiteral("/sharees"));
        QCOMPARE(requests.size(), 1);
        // The "&" belongs to the check: "search=sta" alone would also fit a request for "staf" or
        // "staff".
        QVERIFY(requests.first().value(QStringLiteral("target")).toString().contains(QStringLiteral("search=sta&")));
        QStringList rows;
        for (int i = 0; i < model.rowCount(); ++i) {
            rows << model.index(i).data().toString() + QLatin1Char('/') + model.index(i).data(ShareeModel::TypeRole).toString();
        }
        // Each row is its text and its type number. The entry that starts a global search has type
        // 999 and stands last, behind the real recipients.
        QCOMPARE(rows, (QStringList { QStringLiteral("staff (group)/1"), QStringLiteral("staff room (conversation)/10"), QStringLiteral("Search globally/999") }));
        QCOMPARE(model.index(2).data(ShareeModel::IconRole).toString(), QStringLiteral("image://svgimage-custom-color/magnifying-glass.svg/") + (Theme::instance()->darkMode() ? QStringLiteral("white") : QStringLiteral("black")));

        // The group already has the item: it is no longer offered, the room stays.
        model.setShareeBlocklist({ QVariant::fromValue(ShareePtr::create(QStringLiteral("staff"), QString(), Sharee::Group)),
            QVariant::fromValue(ShareePtr::create(QStringLiteral("staff"), QString(), Sharee::User)) });
        // The row goes without a new wait, so the block list has to act on the rows already shown:
        // three become two.
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.index(0).data(ShareeModel::TypeRole).toInt(), 10);

        model.setSearchString(QStringLiteral("bob"));
        QVERIFY(QTest::qWaitFor([&] { return model.rowCount() > 0; }, 20000));
        QCOMPARE(model.index(0).data(ShareeModel::AutoCompleterStringMatchRole).toString(), QStringLiteral("Bob (bob@example.invalid) (bob)"));
        QSignalSpy modeChanged(&model, &ShareeModel::lookupModeChanged);
        model.searchGlobally();
        QVERIFY(QTest::qWaitFor([&] { return model.rowCount() > 0 && !model.fetchOngoing(); }, 20000));
        QCOMPARE(model.lookupMode(), ShareeModel::LookupMode::LocalSearch);
        // The mode changes once when the global search starts and once when it ends, so the user's
        // next search is a local one again.
        QCOMPARE(modeChanged.size(), 2);
        const auto last = model.index(model.rowCount() - 1);
        QCOMPARE(last.data().toString(), QStringLiteral("Global search results"));
        // The closing row now has type 1000 instead of 999: a heading for the results in place of
        // the entry that would start the same search again.
        QCOMPARE(last.data(ShareeModel::TypeRole).toInt(), 1000);

        // A global search still running when the user types more: the
        // next search asks the server's directory only.
        _fixture.server().addFault({ { QStringLiteral("path"), QStringLiteral("/sharees") }, { QStringLiteral("delay_ms"), 1500 } });
        const int globalMark = _fixture.logMark();
        model.searchGlobally();
        // The search has to be under way when the text changes, and the delay of 1.5 s keeps it
        // so.
        QVERIFY(model.fetchOngoing());
        model.setSearchString(QStringLiteral("staf"));
        QVERIFY(QTest::qWaitFor([&] { return model.rowCount() > 0 && !model.fetchOngoing(); }, 20000));
        QCOMPARE(model.lookupMode(), ShareeModel::LookupMode::LocalSearch);
        bool sawTyped = false;
        for (const auto &request : _fixture.requests(globalMark, QStringLiteral("/sharees"))) {
            const auto target = request.value(QStringLiteral("target")).toString();
            // The log also holds the global request, which may well ask for a lookup, so only the
            // request for the new text is checked. sawTyped makes sure that there was one, as the
            // loop would otherwise pass without checking anything.
            if (target.contains(QStringLiteral("search=staf&"))) {
                sawTyped = true;
                QVERIFY2(target.contains(QStringLiteral("lookup=false")), qPrintable(target));
            }
        }
        QVERIFY(sawTyped);
        QCOMPARE(model.index(model.rowCount() - 1).data().toString(), QStringLiteral("Search globally"));

        // An answer for older text arrives after the newer one: it is dropped.
        _fixture.server().addFault({ { QStringLiteral("path"), QStringLiteral("/sharees") }, { QStringLiteral("delay_ms"), 1500 } });
        // Built before the two requests, so that the late reply is sure to be recorded.
        FinishedReplies replies(_fixture.account());
        model.setSearchString(QStringLiteral("alice-not-here"));
        // fetch() sends the request at once. Left to the typing delay, the first text would be
        // replaced by the second and never asked for, and there would be no older answer to drop.
        // The fault's delay then falls on this first request.
        model.fetch();
        model.setSearchString(QStringLiteral("staff"));
        model.fetch();
        QVERIFY(QTest::qWaitFor([&] { return model.rowCount() > 0 && !model.fetchOngoing(); }, 20000));
        QVERIFY(replies.waitFor("GET", QStringLiteral("search=alice-not-here")));
        QVERIFY(model.rowCount() > 0);
        // The older text fits nobody, so its answer, if accepted, would have replaced these rows.
        // The first row is the room, type 10, because the group staff is still on the block list.
        QCOMPARE(model.index(0).data(ShareeModel::TypeRole).toInt(), 10);
    }

    // A server that sends more recipients than the page asked for: only the
    // page is listed; the block list is looked up for each of them.
    void testShareeSearchHoldsThePage()
    {
        QJsonArray users;
        for (int i = 0; i < 80; ++i) {
            users.append(QJsonObject { { QStringLiteral("label"), QStringLiteral("User %1").arg(i) },
                { QStringLiteral("value"), QJsonObject { { QStringLiteral("shareType"), 0 }, { QStringLiteral("shareWith"), QStringLiteral("u%1").arg(i) } } } });
        }
        // The same 80 users come twice, as plain and as exact matches, so the limit is tested on
        // each of the two lists.
        const auto reply = QJsonObject { { QStringLiteral("ocs"), QJsonObject {
            { QStringLiteral("meta"), QJsonObject { { QStringLiteral("statuscode"), 200 } } },
            { QStringLiteral("data"), QJsonObject { { QStringLiteral("users"), users }, { QStringLiteral("exact"), QJsonObject { { QStringLiteral("users"), users } } } } } } } };
        _fixture.server().addFault({ { QStringLiteral("path"), QStringLiteral("/sharees") }, { QStringLiteral("status"), 200 },
            { QStringLiteral("content_type"), QStringLiteral("application/json") },
            { QStringLiteral("body"), QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact)) } });
        ShareeModel model;
        addTesters(&model);
        model.setAccountState(_fixture.accountState());
        // u1 is blocked as a user and has to go. u2 is blocked only as a group, so the user u2
        // stays: an entry must match in type as well as in id.
        model.setShareeBlocklist({ QVariant::fromValue(ShareePtr::create(QStringLiteral("u1"), QString(), Sharee::User)),
            QVariant::fromValue(ShareePtr::create(QStringLiteral("u2"), QString(), Sharee::Group)) });
        model.setSearchString(QStringLiteral("user"));
        model.fetch();
        QVERIFY(QTest::qWaitFor([&] { return model.rowCount() > 0 && !model.fetchOngoing(); }, 20000));
        QStringList ids;
        // The last row is the entry for the global search, which is no recipient and is checked by
        // itself at the end.
        for (int i = 0; i < model.rowCount() - 1; ++i) {
            ids << model.index(i).data(ShareeModel::ShareeRole).value<ShareePtr>()->shareWith();
        }
        QStringList expected;
        for (int round = 0; round < 2; ++round) {
            // Each list is cut to 50 first and then loses u1, which gives u0, u2 and so on up to
            // u49. That is 49 ids per list and 98 in all; u50 does not move up to fill the gap.
            for (int i = 0; i < 50; ++i) {
                if (i != 1) {
                    expected << QStringLiteral("u%1").arg(i);
                }
            }
        }
        QCOMPARE(ids, expected);
        QCOMPARE(model.index(model.rowCount() - 1).data(ShareeModel::TypeRole).toInt(), 999);
    }
};

// The test class with its Q_OBJECT stands in a .cpp file, so the moc output has to be included at
// the end, after the class is complete.
QUILLMOOR_GUI_TEST_MAIN(TestShareModel)
#include "tst_sharemodel.moc"
