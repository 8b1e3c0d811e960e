// The unified search model against the test server: providers, paging by
// cursor, the order of the provider blocks, errors, the search state, image
// sources and what a click opens.

#include "../folders/folderfixture.h"
#include "requestetagjob.h"
#include "search/unifiedsearchresultslistmodel.h"
#include "searchfixture.h"
#include "testutils.h"

#include <QAbstractItemModelTester>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSortFilterProxyModel>
#include <QUrlQuery>
#include <QtTest>

using namespace VRN;
using Model = UnifiedSearchResultsListModel;

namespace {

// Receives what the model hands to the desktop.
class OpenedUrls : public QObject
{
    Q_OBJECT
public:
    OpenedUrls()
    {
        for (const auto scheme : { "file", "http", "https" }) {
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
        }
    }
    ~OpenedUrls() override
    {
        for (const auto scheme : { "file", "http", "https" }) {
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        }
    }
    QList<QUrl> urls;
public slots:
    void open(const QUrl &url) { urls.append(url); }
};

QStringList column(const QAbstractItemModel &model, int role)
{
    QStringList values;
    for (int row = 0; row < model.rowCount(); ++row) {
        values.append(model.index(row, 0).data(role).toString());
    }
    return values;
}

// The provider names of the blocks, in list order.
QStringList blocks(const QAbstractItemModel &model)
{
    QStringList names;
    for (const auto &name : column(model, Model::ProviderNameRole)) {
        if (names.isEmpty() || names.last() != name) {
            names.append(name);
        }
    }
    return names;
}

// Model and tester together, also behind a proxy.
struct TestedModel
{
    explicit TestedModel(AccountState *state)
        : model(state)
        , tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest)
        , proxyTester(&proxy, QAbstractItemModelTester::FailureReportingMode::QtTest)
    {
        model.setEditWaitForTest(std::chrono::milliseconds(20));
        proxy.setSourceModel(&model);
        proxy.setFilterRole(Model::TitleRole);
    }
    Model model;
    QAbstractItemModelTester tester;
    QSortFilterProxyModel proxy;
    QAbstractItemModelTester proxyTester;
};

// Four providers whose search the server does not answer for two minutes,
// or until the client gives up the request's connection; the list of
// providers comes at once. The fault's id.
int silentSearchBackEnd(Test::SearchServerFixture &fixture)
{
    QJsonArray providers;
    for (const auto id : { "a", "b", "c", "d" }) {
        providers.append(Test::searchProvider(QString::fromLatin1(id), QStringLiteral("Provider ") + QString::fromLatin1(id),
            { Test::searchEntry(QStringLiteral("hit")) }));
    }
    if (!fixture.setProviders(providers)) {
        return -1;
    }
    return fixture.server().addFault({ { QStringLiteral("path"), QStringLiteral("/providers/[^/]+/search$") },
        { QStringLiteral("delay_ms"), 120000 }, { QStringLiteral("until_client_goes"), true }, { QStringLiteral("times"), 0 } });
}

// The searches the server has answered (none while its back end is silent;
// one whose client went is dropped unanswered).
int answeredSearches(Test::SearchServerFixture &fixture)
{
    int answered = 0;
    for (const auto &value : fixture.server().requestLog()) {
        const auto entry = value.toObject();
        answered += entry.value(QStringLiteral("path")).toString().endsWith(QLatin1String("/search"))
            && !entry.value(QStringLiteral("dropped")).toBool();
    }
    return answered;
}

bool searchDone(const Model &model)
{
    return !model.waitingForSearchTermEditEnd() && !model.isSearchInProgress()
        && (model.rowCount() > 0 || model.hasSearchError());
}

}

class TestUnifiedSearch : public QObject
{
    Q_OBJECT

    Test::SearchServerFixture _fixture;
    AccountState *_state = nullptr;

private slots:
    void initTestCase()
    {
        QVERIFY2(_fixture.start(), qPrintable(_fixture.server().errorString()));
        _state = _fixture.addAccount();
    }

    void init()
    {
        QVERIFY(_fixture.server().reset(true));
    }

    void cleanupTestCase()
    {
        FolderMan::instance()->unloadAndDeleteAllFolders();
        AccountManager::instance()->shutdown();
    }

    // The recorded providers: one request per named provider with the term
    // and no cursor; blocks by order (Mail has none, so 0), pages of five,
    // and a further page that ends the paging of its provider.
    void testSearchAndFetchMore()
    {
        TestedModel tested(_state);
        auto &model = tested.model;
        model.setSearchTerm(QStringLiteral("report"));
        QCOMPARE(model.searchState(), Model::SearchState::Skeleton);
        QTRY_VERIFY_WITH_TIMEOUT(searchDone(model) && model.rowCount() == 8, 10000);
        QCOMPARE(model.searchState(), Model::SearchState::Results);
        QCOMPARE(blocks(model), QStringList({ QStringLiteral("Mail"), QStringLiteral("Files"), QStringLiteral("Users") }));

        QStringList searched;
        for (const auto &request : _fixture.searchRequests()) {
            const auto object = request.toObject();
            searched.append(object.value(QStringLiteral("provider")).toString());
            QCOMPARE(object.value(QStringLiteral("term")).toString(), QStringLiteral("report"));
            QVERIFY(object.value(QStringLiteral("cursor")).isNull());
        }
        searched.sort();
        QCOMPARE(searched, QStringList({ QStringLiteral("files"), QStringLiteral("mail"), QStringLiteral("users") }));

        // Five file rows and the row that loads more.
        QCOMPARE(column(model, Model::TypeAsStringRole).mid(1, 6),
            QStringList(5, QStringLiteral("Default")) << QStringLiteral("FetchMoreTrigger"));

        // A fetch-more of a provider without pages, or of an unknown one, does nothing.
        model.fetchMoreTriggerClicked(QStringLiteral("mail"));
        model.fetchMoreTriggerClicked(QStringLiteral("nonsense"));
        QVERIFY(!model.isFetchMoreInProgress());

        QSignalSpy canEdit(&model, &Model::canEditSearchChanged);
        model.fetchMoreTriggerClicked(QStringLiteral("files"));
        QCOMPARE(model.currentFetchMoreInProgressProviderId(), QStringLiteral("files"));
        QVERIFY(!model.canEditSearch());
        QVERIFY(model.isSearchInProgress());
        QVERIFY(canEdit.count() >= 1);
        // Ignored while one runs.
        model.fetchMoreTriggerClicked(QStringLiteral("files"));
        QTRY_VERIFY_WITH_TIMEOUT(!model.isFetchMoreInProgress() && !model.isSearchInProgress(), 10000);
        QVERIFY(model.canEditSearch());

        const auto last = _fixture.searchRequests().last().toObject();
        QCOMPARE(last.value(QStringLiteral("provider")).toString(), QStringLiteral("files"));
        QCOMPARE(last.value(QStringLiteral("cursor")).toString(), QStringLiteral("5"));
        QCOMPARE(_fixture.searchRequests().size(), 4);

        // The second page follows the first, in the server's order; two of
        // five asked for: no further page, no fetch-more row.
        QCOMPARE(model.rowCount(), 9);
        QCOMPARE(column(model, Model::TitleRole).mid(1, 7),
            QStringList({ QStringLiteral("Quarterly report.odt"), QStringLiteral("Report draft.md"),
                QStringLiteral("Report photos"), QStringLiteral("Annual report 2025.pdf"),
                QStringLiteral("Report template.ott"), QStringLiteral("Reports"), QStringLiteral("Report notes.txt") }));
        QVERIFY(!column(model, Model::TypeAsStringRole).contains(QStringLiteral("FetchMoreTrigger")));

        // Server paths become URLs on the server with their query kept.
        const auto resource = model.index(1, 0).data(Model::ResourceUrlRole).toUrl();
        QCOMPARE(resource.adjusted(QUrl::RemoveQuery | QUrl::RemovePath), _fixture.server().url().adjusted(QUrl::RemovePath));
        QCOMPARE(resource.path(), QStringLiteral("/index.php/apps/files/"));
        QCOMPARE(QUrlQuery(resource).queryItemValue(QStringLiteral("dir"), QUrl::FullyDecoded), QStringLiteral("/Docs"));
        QCOMPARE(QUrlQuery(resource).queryItemValue(QStringLiteral("scrollto"), QUrl::FullyDecoded), QStringLiteral("Quarterly report.odt"));
        // An absolute one stays as it is.
        QCOMPARE(model.index(8, 0).data(Model::ResourceUrlRole).toUrl(), QUrl(QStringLiteral("https://example.org/u/reportbot")));
        QVERIFY(model.index(8, 0).data(Model::RoundedRole).toBool());
        QVERIFY(model.index(8, 0).data(Model::LightIconsIsThumbnailRole).toBool());

        // A new term starts afresh.
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        model.setSearchTerm(QStringLiteral("zzz-no-match"));
        QCOMPARE(reset.count(), 1);
        QCOMPARE(model.rowCount(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!model.waitingForSearchTermEditEnd() && !model.isSearchInProgress()
                && model.searchState() == Model::SearchState::NothingFound && _fixture.searchRequests().size() == 7,
            10000);
    }

    // Provider ids are server text: each goes out as one encoded segment.
    void testProviderIdsAreOnePathSegment()
    {
        const QStringList ids = { QStringLiteral("a/b"), QStringLiteral("what?x=1"), QStringLiteral("with space#1"),
            QStringLiteral("100%") };
        QJsonArray providers;
        for (const auto &id : ids) {
            providers.append(Test::searchProvider(id, QStringLiteral("Provider ") + id,
                { Test::searchEntry(QStringLiteral("match in ") + id) }));
        }
        QVERIFY(_fixture.setProviders(providers));

        TestedModel tested(_state);
        tested.model.setSearchTerm(QStringLiteral("match"));
        QTRY_VERIFY_WITH_TIMEOUT(searchDone(tested.model) && tested.model.rowCount() == ids.size(), 10000);
        QVERIFY2(!tested.model.hasSearchError(), qPrintable(tested.model.errorString()));
        auto found = column(tested.model, Model::ProviderIdRole);
        found.sort();
        auto expected = ids;
        expected.sort();
        QCOMPARE(found, expected);
        bool slashEncoded = false;
        for (const auto &request : _fixture.searchRequests()) {
            slashEncoded |= request.toObject().value(QStringLiteral("raw_path")).toString().contains(QLatin1String("/a%2Fb/search"));
        }
        QVERIFY(slashEncoded);
    }

    // Blocks by order, then by name, whichever reply comes first.
    void testBlockOrder_data()
    {
        QTest::addColumn<QJsonArray>("providers");
        QTest::addColumn<QStringList>("expected");

        const auto entries = QJsonArray { Test::searchEntry(QStringLiteral("hit")) };
        QTest::newRow("lower order first, its reply first")
            << QJsonArray { Test::searchProvider(QStringLiteral("files"), QStringLiteral("Files"), entries, 10, 300),
                   Test::searchProvider(QStringLiteral("mail"), QStringLiteral("Mail"), entries, 5) }
            << QStringList { QStringLiteral("Mail"), QStringLiteral("Files") };
        QTest::newRow("lower order first, its reply last")
            << QJsonArray { Test::searchProvider(QStringLiteral("files"), QStringLiteral("Files"), entries, 10),
                   Test::searchProvider(QStringLiteral("mail"), QStringLiteral("Mail"), entries, 5, 300) }
            << QStringList { QStringLiteral("Mail"), QStringLiteral("Files") };
        QTest::newRow("same order by name, A last")
            << QJsonArray { Test::searchProvider(QStringLiteral("b"), QStringLiteral("B"), entries, 0),
                   Test::searchProvider(QStringLiteral("a"), QStringLiteral("A"), entries, 0, 300) }
            << QStringList { QStringLiteral("A"), QStringLiteral("B") };
        QTest::newRow("same order by name, A first")
            << QJsonArray { Test::searchProvider(QStringLiteral("b"), QStringLiteral("B"), entries, 0, 300),
                   Test::searchProvider(QStringLiteral("a"), QStringLiteral("A"), entries, 0) }
            << QStringList { QStringLiteral("A"), QStringLiteral("B") };
        QTest::newRow("no order counts as 0; nameless and current conversation skipped")
            << QJsonArray { Test::searchProvider(QStringLiteral("files"), QStringLiteral("Files"), entries, 5),
                   Test::searchProvider(QStringLiteral("mail"), QStringLiteral("Mail"), entries, -1, 200),
                   Test::searchProvider(QStringLiteral("nameless"), QString(), entries, 0),
                   Test::searchProvider(QStringLiteral("vocle-message-current"), QStringLiteral("Current"), entries, 0) }
            << QStringList { QStringLiteral("Mail"), QStringLiteral("Files") };
    }

    void testBlockOrder()
    {
        QFETCH(QJsonArray, providers);
        QFETCH(QStringList, expected);
        QVERIFY(_fixture.setProviders(providers));
        TestedModel tested(_state);
        tested.model.setSearchTerm(QStringLiteral("hit"));
        QTRY_VERIFY_WITH_TIMEOUT(searchDone(tested.model) && tested.model.rowCount() == expected.size(), 10000);
        QCOMPARE(blocks(tested.model), expected);
        QCOMPARE(_fixture.searchRequests().size(), expected.size());
    }

    // Errors stay beside the results of others; without rows they decide the state.
    void testErrors()
    {
        auto failing = Test::searchProvider(QStringLiteral("broken"), QStringLiteral("Broken"), {}, 1);
        failing.insert(QStringLiteral("status"), 500);
        auto slowFailing = Test::searchProvider(QStringLiteral("broken2"), QStringLiteral("Broken too"), {}, 2, 400);
        slowFailing.insert(QStringLiteral("status"), 503);
        QVERIFY(_fixture.setProviders({ failing, slowFailing,
            Test::searchProvider(QStringLiteral("files"), QStringLiteral("Files"), { Test::searchEntry(QStringLiteral("hit")) }) }));

        TestedModel tested(_state);
        auto &model = tested.model;
        model.setSearchTerm(QStringLiteral("hit"));
        QTRY_VERIFY_WITH_TIMEOUT(!model.isSearchInProgress() && model.errorString().count(QLatin1Char('\n')) == 2, 10000);
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.searchState(), Model::SearchState::Results);
        QVERIFY(model.errorString().endsWith(QLatin1Char('\n')));
        QVERIFY(model.errorString().contains(QStringLiteral("Search has failed for 'hit'.")));

        // Without rows: None while the slow one runs, then SearchError.
        model.setSearchTerm(QStringLiteral("nothing"));
        QVERIFY(model.errorString().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(model.hasSearchError(), 10000);
        QCOMPARE(model.searchState(), Model::SearchState::None);
        QTRY_VERIFY_WITH_TIMEOUT(!model.isSearchInProgress(), 10000);
        QCOMPARE(model.searchState(), Model::SearchState::SearchError);
    }

    // The states while the term is edited, without any request.
    void testEditingTheTerm()
    {
        Model model(nullptr);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.searchState(), Model::SearchState::Placeholder);
        QVERIFY(!model.canEditSearch());

        QSignalSpy waiting(&model, &Model::waitingForSearchTermEditEndChanged);
        model.setSearchTerm(QStringLiteral("a"));
        QVERIFY(model.waitingForSearchTermEditEnd());
        QCOMPARE(model.searchState(), Model::SearchState::Skeleton);
        model.setSearchTerm(QStringLiteral("ab"));
        QVERIFY(model.waitingForSearchTermEditEnd());
        QCOMPARE(waiting.count(), 3); // on, off and on again for the new term

        QSignalSpy term(&model, &Model::searchTermChanged);
        model.setSearchTerm(QStringLiteral("ab"));
        QCOMPARE(term.count(), 0);

        model.setSearchTerm(QString());
        QVERIFY(!model.waitingForSearchTermEditEnd());
        QCOMPARE(model.searchState(), Model::SearchState::Placeholder);

        // Without an account the wait ends and nothing is searched.
        model.setEditWaitForTest(std::chrono::milliseconds(1));
        model.setSearchTerm(QStringLiteral("x"));
        QTRY_VERIFY(!model.waitingForSearchTermEditEnd());
        QCOMPARE(model.searchState(), Model::SearchState::NothingFound);
    }

    // While the list of providers is on its way the search is under way:
    // nothing found shows only once every provider answered.
    void testNothingFoundOnlyOnceEveryProviderAnswered()
    {
        TestedModel tested(_state);
        // The list of providers is held until the rule goes, however slowly
        // the test gets to look.
        const auto held = _fixture.server().addFault({ { QStringLiteral("path"), QStringLiteral("search/providers$") },
            { QStringLiteral("delay_ms"), 60000 }, { QStringLiteral("until_removed"), true } });
        QVERIFY(held >= 0);
        tested.model.setSearchTerm(QStringLiteral("nothing-like-this"));
        QTRY_VERIFY(!tested.model.waitingForSearchTermEditEnd());
        QTRY_VERIFY_WITH_TIMEOUT(_fixture.server().faultHits(held) >= 1, 10000);
        QCOMPARE(tested.model.searchState(), Model::SearchState::Skeleton);
        QVERIFY(_fixture.server().clearFaults());
        QTRY_COMPARE_WITH_TIMEOUT(tested.model.searchState(), Model::SearchState::NothingFound, 10000);
        QCOMPARE(_fixture.searchRequests().size(), 3);
        QVERIFY(_fixture.server().clearFaults());
    }

    // A term cleared while the list of providers is on its way: the list
    // arrives and nothing is searched, no empty term goes out.
    void testTermClearedBeforeTheProvidersArrive()
    {
        TestedModel tested(_state);
        QVERIFY(_fixture.server().addFault({ { QStringLiteral("path"), QStringLiteral("search/providers$") }, { QStringLiteral("delay_ms"), 300 } }) >= 0);
        const int since = _fixture.server().requestLog().size();
        tested.model.setSearchTerm(QStringLiteral("report"));
        QTRY_VERIFY(!tested.model.waitingForSearchTermEditEnd());
        tested.model.setSearchTerm(QString());
        const auto providersAnswered = [&] {
            for (const auto &entry : _fixture.server().requestLog(since)) {
                if (entry.toObject().value(QStringLiteral("path")).toString().endsWith(QLatin1String("search/providers"))) {
                    return true;
                }
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(providersAnswered(), 10000);
        QVERIFY(Test::settle(_state->account()->networkAccessManager()));
        QCOMPARE(_fixture.searchRequests().size(), 0);
        QCOMPARE(tested.model.searchState(), Model::SearchState::Placeholder);
        QVERIFY(_fixture.server().clearFaults());
    }

    // The row's image list from the server's thumbnail and icon.
    void testIconSources_data()
    {
        QTest::addColumn<QString>("thumbnail");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QUrl>("server");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("isThumbnail");

        const QUrl server(QStringLiteral("https://cloud.example.org"));
        QTest::newRow("nothing") << QString() << QString() << server << false << QString() << false;
        QTest::newRow("no server") << QStringLiteral("/t.png") << QStringLiteral("icon-folder") << QUrl() << false
                                   << QStringLiteral("/t.png;icon-folder") << false;
        QTest::newRow("server thumbnail with query")
            << QStringLiteral("/index.php/core/preview?fileId=7") << QString() << server << false
            << QStringLiteral("https://cloud.example.org/index.php/core/preview?fileId=7") << true;
        QTest::newRow("icon url unchanged") << QString() << QStringLiteral("https://x.org/i.svg") << server << false
                                            << QStringLiteral("https://x.org/i.svg") << false;
        QTest::newRow("icon name without prefix") << QString() << QStringLiteral("calendar") << server << true
                                                  << QStringLiteral(":/client/theme/white/change.svg") << false;
        QTest::newRow("icon- name of a theme file") << QString() << QStringLiteral("icon-folder") << server << false
                                                    << QStringLiteral(":/client/theme/black/folder.svg") << false;
        QTest::newRow("icon- name by keyword") << QString() << QStringLiteral("icon-contacts-dark") << server << false
                                               << QStringLiteral(":/client/theme/black/wizard-groupware.svg") << false;
        // The server names no local file and adds no candidate of its own.
        QTest::newRow("file icon thumbnail") << QStringLiteral(":/fileicon/etc/passwd") << QString() << server << false << QString() << false;
        QTest::newRow("file icon as icon") << QString() << QStringLiteral(":/fileicon/home") << server << false << QString() << false;
        QTest::newRow("file icon without server") << QStringLiteral(":/fileicon/etc/passwd") << QStringLiteral("icon-folder") << QUrl()
                                                  << false << QStringLiteral(";icon-folder") << false;
        QTest::newRow("separator in the thumbnail")
            << QStringLiteral("/p?x=1;:/fileicon/etc/passwd") << QString() << server << false
            << QStringLiteral("https://cloud.example.org/p?x=1%3B:/fileicon/etc/passwd") << true;
        QTest::newRow("separator in the icon url") << QString() << QStringLiteral("https://x.org/i.svg;:/fileicon/etc") << server
                                                   << false << QStringLiteral("https://x.org/i.svg%3B:/fileicon/etc") << false;
        QTest::newRow("thumbnail and server icon")
            << QStringLiteral("/p?x=1") << QStringLiteral("/apps/mail/icon.svg") << server << false
            << QStringLiteral("https://cloud.example.org/p?x=1;https://cloud.example.org/apps/mail/icon.svg") << true;
    }

    void testIconSources()
    {
        QFETCH(QString, thumbnail);
        QFETCH(QString, icon);
        QFETCH(QUrl, server);
        QFETCH(bool, dark);
        QFETCH(QString, expected);
        QFETCH(bool, isThumbnail);
        const auto result = Model::iconsFromThumbnailAndFallbackIcon(thumbnail, icon, server, dark);
        QCOMPARE(result.icons, expected);
        QCOMPARE(result.isThumbnail, isThumbnail);
    }

    void testAbsoluteResourceUrl_data()
    {
        QTest::addColumn<QString>("resource");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("expected");

        QTest::newRow("server path keeps its query")
            << "/index.php/apps/files/?dir=/Docs&scrollto=a.txt" << "https://h.org"
            << "https://h.org/index.php/apps/files/?dir=/Docs&scrollto=a.txt";
        QTest::newRow("absolute unchanged") << "https://other.org/x?y=1" << "https://h.org" << "https://other.org/x?y=1";
        QTest::newRow("relative below a sub-folder server")
            << "index.php/f/12" << "https://h.org/cloud" << "https://h.org/cloud/index.php/f/12";
        QTest::newRow("server-absolute on a sub-folder server")
            << "/cloud/index.php/f/12" << "https://h.org/cloud" << "https://h.org/cloud/index.php/f/12";
    }

    void testAbsoluteResourceUrl()
    {
        QFETCH(QString, resource);
        QFETCH(QString, server);
        QFETCH(QString, expected);
        QCOMPARE(Model::absoluteResourceUrl(QUrl(resource), QUrl(server)), QUrl(expected));
    }

    // A file result opens its folder when a sync folder of the account holds
    // it, and only a directory inside that sync folder; everything else
    // goes to the browser, or nowhere.
    void testResultClicked_data()
    {
        QTest::addColumn<QString>("providerId");
        QTest::addColumn<QString>("resource");
        QTest::addColumn<QString>("expected"); // "local:<relative dir>", "browser" or "nothing"

        const QString files = QStringLiteral("https://h.org/index.php/apps/files/?dir=%1&scrollto=%2");
        QTest::newRow("synced folder") << "files" << files.arg("/Docs", "a.txt") << "local:Docs";
        QTest::newRow("root of the sync folder") << "files" << files.arg("/", "Docs") << "local:";
        QTest::newRow("not synced") << "files" << files.arg("/Missing", "a.txt") << "browser";
        QTest::newRow("not a file provider") << "mail" << files.arg("/Docs", "a.txt") << "browser";
        QTest::newRow("no scrollto") << "files" << QStringLiteral("https://h.org/index.php/apps/files/?dir=/Docs") << "browser";
        QTest::newRow("dot-dot out of the tree") << "files" << files.arg("/Docs", "../../../../../../tmp/x") << "browser";
        QTest::newRow("symbolic link out of the sync folder") << "files" << files.arg("/escape", "x") << "browser";
        QTest::newRow("a file is never run") << "files" << files.arg("/Docs/a.txt", "x") << "browser";
        QTest::newRow("no browser for other schemes") << "mail" << QStringLiteral("file:///etc/passwd?dir=/Docs&scrollto=a") << "nothing";
    }

    void testResultClicked()
    {
        QFETCH(QString, providerId);
        QFETCH(QString, resource);
        QFETCH(QString, expected);

        QTemporaryDir local;
        QTemporaryDir outside;
        QVERIFY(QDir(local.path()).mkpath(QStringLiteral("Docs")));
        Test::writeFile(local.filePath(QStringLiteral("Docs/a.txt")), "a");
        QVERIFY(QFile::link(outside.path(), local.filePath(QStringLiteral("escape"))));
        auto folder = Test::addFolder(_state, local.path());
        QVERIFY(folder);
        folder->setSyncPaused(true);

        OpenedUrls opened;
        Model model(_state);
        model.resultClicked(providerId, QUrl(resource));
        FolderMan::instance()->unloadAndDeleteAllFolders();

        if (expected == QLatin1String("nothing")) {
            QCOMPARE(opened.urls.size(), 0);
        } else if (expected == QLatin1String("browser")) {
            QCOMPARE(opened.urls, QList<QUrl>({ QUrl(resource) }));
        } else {
            const auto relative = expected.mid(6);
            const auto path = QFileInfo(local.path() + QLatin1Char('/') + relative).canonicalFilePath();
            QCOMPARE(opened.urls, QList<QUrl>({ QUrl::fromLocalFile(path) }));
        }
    }

    // A search back end that does not answer: each new term aborts the
    // requests of the term before, and the search never holds more than
    // half of the connections to the server, so that a request of the sync
    // through the same account is answered while the searches still wait.
    // The server counts the connections the account holds.
    void testNewTermsLeaveConnectionsToTheSync()
    {
        const int fault = silentSearchBackEnd(_fixture);
        QVERIFY(fault >= 0);
        const auto clearFaults = qScopeGuard([this] { _fixture.server().clearFaults(); });
        // No connection left over from before: all the account holds now
        // is the search's.
        _state->account()->networkAccessManager()->clearConnectionCache();
        QTRY_COMPARE_WITH_TIMEOUT(_fixture.server().openConnections(), 0, 10000);
        TestedModel tested(_state);
        auto &model = tested.model;

        model.setSearchTerm(QStringLiteral("o"));
        QTRY_VERIFY_WITH_TIMEOUT(_fixture.server().faultHits(fault) >= 3, 10000);
        model.setSearchTerm(QStringLiteral("on"));
        QTRY_VERIFY_WITH_TIMEOUT(_fixture.server().faultHits(fault) >= 6, 10000);
        model.setSearchTerm(QStringLiteral("one"));
        QTRY_VERIFY_WITH_TIMEOUT(_fixture.server().faultHits(fault) >= 9, 10000);
        QVERIFY(model.isSearchInProgress());
        // The requests of "one" wait at the server, on at most half of the
        // six connections Qt opens to a server; those of the terms before
        // went with theirs.
        QTRY_VERIFY2_WITH_TIMEOUT(_fixture.server().openConnections() <= 3,
            qPrintable(QStringLiteral("%1 connections open").arg(_fixture.server().openConnections())), 10000);

        auto job = new RequestEtagJob(_state->account(), QStringLiteral("/"));
        QSignalSpy etag(job, &RequestEtagJob::etagRetrieved);
        QElapsedTimer waited;
        waited.start();
        job->start();
        QVERIFY2(etag.wait(20000), "the ETag request waited behind the searches");
        qInfo() << "ETag answered after" << waited.elapsed() << "ms with a silent search back end";
        QVERIFY(!etag.at(0).at(0).toByteArray().isEmpty());
        QCOMPARE(answeredSearches(_fixture), 0);
        // The search of the last term still runs; only its replies count.
        QVERIFY(model.isSearchInProgress());
        QCOMPARE(model.searchState(), Model::SearchState::Skeleton);
    }

    // Closing the search (the window drops its model) aborts the requests
    // it still waits for.
    void testClosedSearchAbortsItsRequests()
    {
        const int fault = silentSearchBackEnd(_fixture);
        QVERIFY(fault >= 0);
        const auto clearFaults = qScopeGuard([this] { _fixture.server().clearFaults(); });
        auto tested = std::make_unique<TestedModel>(_state);
        tested->model.setSearchTerm(QStringLiteral("one"));
        QTRY_VERIFY_WITH_TIMEOUT(_fixture.server().faultHits(fault) >= 3, 10000);

        tested.reset();
        QVERIFY2(Test::settle(_state->account()->networkAccessManager(), 10000), "the closed search's requests still run");
        QCOMPARE(answeredSearches(_fixture), 0);
    }
};

QUILLMOOR_TEST_MAIN(TestUnifiedSearch)
#include "tst_unifiedsearch.moc"
