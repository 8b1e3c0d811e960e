// Activity records read from the server's JSON, their links, identity and
// order, and the display data the tray's lists derive from them.

#include "activity/activity.h"
#include "activity/activitydisplay.h"
#include "testutils.h"

#include "account.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMimeDatabase>
#include <QTest>

using namespace VRN;

namespace {

// The default URL carries both a port and a path, so that a test can tell which of the two ends up
// in a resolved address: port 8443 is kept in links, while /root appears only in the type icon's
// address.
AccountPtr testAccount(const QString &url = QStringLiteral("https://cloud.example:8443/root"))
{
    auto account = Account::create();
    account->setUrl(QUrl(url));
    account->setDavUser(QStringLiteral("alice"));
    return account;
}

// JSON written with single quotes, which keeps the test readable.
QJsonObject parse(const char *json)
{
    QJsonParseError error {};
    // Every single quote is replaced, so a test string cannot hold an apostrophe inside a value:
    // it would end the JSON string early.
    const auto document = QJsonDocument::fromJson(QByteArray(json).replace('\'', '"'), &error);
    // Ends the whole run. The QVERIFY family leaves a function with a plain return, which does not
    // compile in one that has to return a value.
    if (error.error != QJsonParseError::NoError) {
        qFatal("bad test JSON: %s", qPrintable(error.errorString()));
    }
    return document.object();
}

// Sets label and verb alone; the link address and the primary flag keep their defaults, because
// the button and menu test does not look at them.
ActivityLink link(const QString &label, const QByteArray &verb)
{
    ActivityLink result;
    result._label = label;
    result._verb = verb;
    return result;
}

}

// Qt Test runs each private slot as a test, and a slot ending in _data fills the table that its
// namesake reads row by row through QFETCH. No server is needed: records come from JSON text or
// are filled in field by field.
class TestActivityRecords : public QObject
{
    Q_OBJECT

private slots:
    void testReadsServerActivity()
    {
        const auto account = testAccount();
        // The values disagree on purpose. The icon and the second preview name the account's host
        // without its port, the first preview and the file parameter name other hosts, and the
        // placeholders cover a repeated, a one-letter and an unknown key.
        const auto activity = Activity::fromServerJson(parse("{"
            "'activity_id': 17, 'type': 'file_changed', 'user': 'alice', 'object_type': 'files', 'object_id': 9,"
            "'object_name': '/Docs/plan.txt', 'subject': 'plain', 'message': 'msg', 'link': '/f/9',"
            "'datetime': '2026-12-01T10:00:00+00:00', 'icon': 'https://cloud.example/img/change.svg',"
            "'objects': {'9': '/Docs/plan.txt', '10': '/Docs/b.txt'},"
            "'subject_rich': ['{user} changed {file} and {file}, {x} stays, {missing} goes',"
            "{'user': {'type': 'user', 'id': 'bob', 'name': 'Bob'},"
            "'file': {'type': 'file', 'id': 9, 'name': 'plan.txt', 'path': 'Docs/plan.txt', 'link': 'https://elsewhere.example/f'}}],"
            "'previews': [{'mimeType': 'text/plain', 'source': 'https://evil.example/x.png', 'fileId': 9, 'filename': 'plan.txt'},"
            "{'mimeType': 'image/png', 'source': 'https://cloud.example/preview.png', 'isMimeTypeIcon': false}],"
            "'actions': [{'label': 'Open%20it', 'link': '/apps/x', 'type': 'WEB', 'primary': true},"
            "{'label': 'a+b', 'type': 'POST'}]"
            "}"),
            account);

        // The kind of record, not the JSON's 'type', which here is 'file_changed'.
        QCOMPARE(activity._type, Activity::ActivityType);
        QCOMPARE(activity._id, 17);
        QCOMPARE(activity._objectId, 9);
        QCOMPARE(activity._filePath, QStringLiteral("/Docs/plan.txt"));
        QCOMPARE(activity._objectName, activity._filePath);
        QVERIFY(activity._isCurrentUserFileActivity);
        // 'objects' is an object with two keys. One key, or an array, does not count, as the
        // malformed rows below show.
        QVERIFY(activity._hasMultipleObjects);
        QCOMPARE(activity._accountDisplayName, QStringLiteral("alice@cloud.example:8443"));
        // QDateTime compares the instant, so the offset written as +00:00 and the UTC
        // specification here are equal.
        QCOMPARE(activity._dateTime, QDateTime(QDate(2026, 12, 1), QTime(10, 0), Qt::UTC));
        // The account's path is never added to a path link.
        QCOMPARE(activity._link, QUrl(QStringLiteral("https://cloud.example:8443/f/9")));

        // Both occurrences replaced; a one-letter placeholder kept; an
        // unknown key replaced by nothing and remembered with no value.
        QCOMPARE(activity._resolvedSubject, QStringLiteral("Bob changed plan.txt and plan.txt, {x} stays,  goes"));
        // Both checks are needed: value() returns an invalid variant for an absent key too, so
        // only contains() shows that the key was remembered.
        QVERIFY(activity._subjectRichParameters.contains(QStringLiteral("missing")));
        QVERIFY(!activity._subjectRichParameters.value(QStringLiteral("missing")).isValid());
        const auto user = activity._subjectRichParameters.value(QStringLiteral("user")).value<Activity::RichSubjectParameter>();
        // No 'path' was sent for the user, so the field stays empty instead of borrowing the
        // file's.
        QCOMPARE(user.path, QString());
        const auto file = activity._subjectRichParameters.value(QStringLiteral("file")).value<Activity::RichSubjectParameter>();
        QCOMPARE(file.id, QString()); // a number is no text
        QCOMPARE(file.path, QStringLiteral("Docs/plan.txt"));

        // A text preview shows the server's type icon, never the given source.
        QCOMPARE(activity._previews.size(), 2);
        // Unlike the path link above, the icon's address is built on the account's full URL, so
        // /root stays in. The type text/plain leads to text.svg.
        QCOMPARE(activity._previews.at(0)._source,
            QStringLiteral("https://cloud.example:8443/root/index.php/apps/theming/img/core/filetypes/text.svg"));
        // The JSON has no 'isMimeTypeIcon' for this preview; the flag is set because the source
        // was replaced by a type icon.
        QVERIFY(activity._previews.at(0)._isMimeTypeIcon);
        // An image preview keeps its source as sent, and port 8443 is not added to it.
        QCOMPARE(activity._previews.at(1)._source, QStringLiteral("https://cloud.example/preview.png"));
        // Only the file name change.svg survives; host and directory are dropped in favour of the
        // local image provider.
        QCOMPARE(activity._icon, QStringLiteral("image://svgimage-custom-color/change.svg"));

        QCOMPARE(activity._links.size(), 2);
        // Labels are percent-decoded, so %20 turns into a space. The plus sign in the second label
        // stays, which form decoding would have turned into a space as well.
        QCOMPARE(activity._links.at(0)._label, QStringLiteral("Open it"));
        // An action's link is stored as sent, not resolved against the account like the activity's
        // own link.
        QCOMPARE(activity._links.at(0)._link, QStringLiteral("/apps/x"));
        QVERIFY(activity._links.at(0)._primary);
        QCOMPARE(activity._links.at(1)._label, QStringLiteral("a+b"));
        QCOMPARE(activity._links.at(1)._verb, QByteArray("POST"));
    }

    void testMalformedValuesReadAsDefaults_data()
    {
        // Each value streamed into a row must have exactly its column's type. A bare string
        // literal would arrive as QString and a bare 0 as int, hence the explicit QByteArray and
        // qint64 in the rows.
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<qint64>("id");
        QTest::addColumn<bool>("multiple");
        QTest::addColumn<bool>("validDate");
        QTest::addColumn<QString>("resolved");
        QTest::addColumn<QString>("icon");

        // Text is not converted to a number, so '5' reads as 0, and an array of two entries does
        // not count as several objects.
        QTest::newRow("id as text, objects as array") << QByteArray("{'activity_id': '5', 'objects': ['a', 'b']}") << qint64(0) << false
                                                      << false << QString() << QString();
        // A fraction is rejected as a whole: 1.5 gives 0, not a truncated 1.
        QTest::newRow("fractional id, one object") << QByteArray("{'activity_id': 1.5, 'objects': {'a': 1}}") << qint64(0) << false
                                                   << false << QString() << QString();
        // 1e300 lies far beyond the qint64 maximum of about 9.2e18, so the id falls back to 0
        // instead of being cast. The unreadable date becomes an invalid QDateTime.
        QTest::newRow("id past 64 bits") << QByteArray("{'activity_id': 1e300, 'datetime': 'yesterday'}") << qint64(0) << false << false
                                         << QString() << QString();
        // A rich subject needs its text and its parameters. With the text alone nothing is
        // resolved, while the id and the date beside it are still read.
        QTest::newRow("one-element rich subject") << QByteArray("{'activity_id': 3, 'subject_rich': ['{user} did'], 'datetime': '2026-01-01T00:00:00Z'}")
                                                  << qint64(3) << false << true << QString() << QString();
        QTest::newRow("icon without previews kept") << QByteArray("{'activity_id': 4, 'icon': 'x/add-color.svg'}") << qint64(4) << false
                                                    << false << QString() << QStringLiteral("x/add-color.svg");
        // The same icon as in the row before, but one preview is enough to trigger the rewriting:
        // x/add-color.svg loses its directory and the "-color" part and becomes add.svg.
        QTest::newRow("icon with a preview rewritten")
            << QByteArray("{'activity_id': 4, 'icon': 'x/add-color.svg', 'previews': [{'mimeType': 'image/png'}]}") << qint64(4) << false
            << false << QString() << QStringLiteral("image://svgimage-custom-color/add.svg");
    }

    void testMalformedValuesReadAsDefaults()
    {
        QFETCH(QByteArray, json);
        const auto activity = Activity::fromServerJson(parse(json.constData()), testAccount());
        QTEST(activity._id, "id");
        QTEST(activity._hasMultipleObjects, "multiple");
        QTEST(activity._dateTime.isValid(), "validDate");
        QTEST(activity._resolvedSubject, "resolved");
        QTEST(activity._icon, "icon");
        // An implication: a stored rich subject must have produced resolved text. For the
        // one-element row the text is empty, so the rich subject has to be empty too.
        QVERIFY(activity._subjectRich.isEmpty() || !activity._resolvedSubject.isEmpty());
        // None of the rows names a user or an object type, so nothing marks the record as the
        // user's own file activity.
        QVERIFY(!activity._isCurrentUserFileActivity);
        // No row sends an expiry or a notify flag, so this line and the next check the defaults:
        // -1 and true.
        QCOMPARE(activity._expiresAt, -1);
        QVERIFY(activity._shouldNotify);
    }

    void testCalendarTakesFirstParameterLink()
    {
        // QJsonObject keeps its keys sorted, so the order written here does not matter. Parameter
        // a comes first but has no link, b gives /second, and c with /third comes too late.
        const auto activity = Activity::fromServerJson(parse("{'object_type': 'calendar',"
            "'subject_rich': ['{a} {b}', {'b': {'link': '/second'}, 'a': {'name': 'A'}, 'c': {'link': '/third'}}]}"),
            testAccount());
        QCOMPARE(activity._link.path(), QStringLiteral("/second"));
    }

    void testResolvesLinks_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("expected");
        // The link starts at the server's root, so the account's /sub is dropped, while the query
        // is kept as it was sent.
        QTest::newRow("path") << "https://cloud.example:8443/sub" << "/apps/files/?dir=/a" << "https://cloud.example:8443/apps/files/?dir=/a";
        // An empty link stays empty; it does not turn into the account's own address.
        QTest::newRow("empty") << "https://cloud.example" << "" << "";
        // Scheme and host of an absolute link are kept, but a link without a port takes the
        // account's port, here 8443.
        QTest::newRow("absolute kept") << "https://cloud.example:8443" << "http://other.example/x" << "http://other.example:8443/x";
        // A port given in the link wins over the account's.
        QTest::newRow("own port kept") << "https://cloud.example:8443" << "https://other.example:9/x" << "https://other.example:9/x";
        QTest::newRow("no port anywhere") << "https://cloud.example" << "/x" << "https://cloud.example/x";
    }

    void testResolvesLinks()
    {
        QFETCH(QString, account);
        QFETCH(QString, link);
        QFETCH(QString, expected);
        // Compared as text, so that an added port shows up and an empty URL equals the empty
        // string of the table.
        QCOMPARE(resolveActivityLink(QUrl(account), link).toString(), expected);
    }

    void testAccountOrigin_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("same");
        // Scheme, host and port decide; the paths /root and /ocs/x may differ.
        QTest::newRow("same") << "https://cloud.example/root" << "https://cloud.example/ocs/x" << true;
        // QUrl reports no port for the first address and 443 for the second, so the scheme's
        // default has to be filled in before the ports are compared.
        QTest::newRow("default port spelled out") << "https://cloud.example" << "https://cloud.example:443/x" << true;
        QTest::newRow("host case") << "https://Cloud.Example" << "https://cloud.example/x" << true;
        // The whole host has to match: this one merely begins with the account's host.
        QTest::newRow("other host") << "https://cloud.example" << "https://cloud.example.evil/x" << false;
        QTest::newRow("other port") << "https://cloud.example" << "https://cloud.example:8443/x" << false;
        QTest::newRow("downgrade") << "https://cloud.example" << "http://cloud.example/x" << false;
        QTest::newRow("file") << "https://cloud.example" << "file:///etc/passwd" << false;
        // Scheme, host and port all match here; the user name alone makes the answer false.
        QTest::newRow("user name") << "https://cloud.example" << "https://alice@cloud.example/x" << false;
        QTest::newRow("empty") << "https://cloud.example" << "" << false;
    }

    void testAccountOrigin()
    {
        QFETCH(QString, account);
        QFETCH(QString, url);
        QTEST(isAccountOrigin(QUrl(account), QUrl(url)), "same");
    }

    void testFileTypeIcons_data()
    {
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<QString>("icon");
        // An unknown name gives an invalid QMimeType, which must still lead to the generic file
        // icon.
        QTest::newRow("unknown") << "no/such-type" << "file.svg";
        // Shows that a text type other than text/plain gets the text icon too.
        QTest::newRow("text") << "text/x-csrc" << "text.svg";
        QTest::newRow("image") << "image/png" << "image.svg";
        QTest::newRow("spreadsheet") << "application/vnd.oasis.opendocument.spreadsheet" << "x-office-document.svg";
        QTest::newRow("presentation") << "application/vnd.ms-powerpoint" << "x-office-presentation.svg";
        QTest::newRow("drawing") << "application/vnd.oasis.opendocument.graphics" << "x-office-drawing.svg";
        QTest::newRow("pdf") << "application/pdf" << "application-pdf.svg";
        // A type the MIME database knows but that has no icon of its own here also ends at the
        // generic one.
        QTest::newRow("zip") << "application/zip" << "file.svg";
    }

    void testFileTypeIcons()
    {
        QFETCH(QString, mimeType);
        QFETCH(QString, icon);
        // The function returns a path from the server's root without host or base path; the caller
        // adds the account's URL in front, as the first test's preview shows.
        QCOMPARE(fileTypeIconPathForMimeType(QMimeDatabase().mimeTypeForName(mimeType)),
            QStringLiteral("/index.php/apps/theming/img/core/filetypes/") + icon);
    }

    void testIdentityAndOrder()
    {
        Activity a;
        a._type = Activity::NotificationType;
        a._id = 4;
        a._accountDisplayName = QStringLiteral("alice@cloud");
        a._subject = QStringLiteral("one");
        a._dateTime = QDateTime(QDate(2026, 1, 2), QTime(0, 0), Qt::UTC);
        // A copy with the same type, id and account name. Subject and date are then changed to
        // show that neither counts for equality; the account name, changed further down, does.
        auto b = a;
        b._subject = QStringLiteral("two");
        b._dateTime = a._dateTime.addDays(1);
        QVERIFY(a == b);
        b._accountDisplayName = QStringLiteral("alice@other");
        QVERIFY(a != b);

        Activity undated = a;
        undated._dateTime = QDateTime();
        // Starts in the wrong order. The expected order is newest first: b from 3 January, a from
        // 2 January, then the record without a date.
        ActivityList list { undated, a, b };
        std::sort(list.begin(), list.end());
        // The dates are compared instead of the records, because undated and a share type, id and
        // account and would count as equal.
        QCOMPARE(list.at(0)._dateTime, b._dateTime);
        QCOMPARE(list.at(1)._dateTime, a._dateTime);
        QVERIFY(!list.at(2)._dateTime.isValid());
        // std::sort needs a strict order, in which no record comes before itself. That has to hold
        // for invalid dates too, or sorting a list with several undated records would be
        // undefined.
        QVERIFY(b < a && a > b && !(a < a) && !(undated < undated));
    }

    void testIconNamesAndPredicates_data()
    {
        // Type and status travel as int and are cast back in the test, so the table needs no meta
        // type for the enums.
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("objectType");
        QTest::addColumn<QString>("eventType");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<bool>("error");
        QTest::addColumn<bool>("recent");

        const int file = Activity::SyncFileItemType;
        const int server = Activity::ActivityType;
        QTest::newRow("renamed sync item") << file << int(SyncFileItem::Success) << "" << "file_renamed" << "pencil" << false << true;
        // The icon still follows the event, although the ignored status makes the record an error
        // and rules it out as recent.
        QTest::newRow("ignored delete") << file << int(SyncFileItem::FileIgnored) << "" << "file_deleted" << "trash" << true << false;
        // Here the status wins over the event type: a soft error shows the warning sign, not an
        // icon for the change.
        QTest::newRow("soft error") << file << int(SyncFileItem::SoftError) << "" << "file_changed" << "exclamationmark.triangle" << true << false;
        // The same event as in the first row gives a pencil for a local sync item but a document
        // for a server activity.
        QTest::newRow("server rename") << server << 0 << "files" << "file_renamed" << "doc" << false << true;
        QTest::newRow("server delete") << server << 0 << "files" << "file_deleted" << "trash" << false << true;
        QTest::newRow("call") << server << 0 << "call" << "" << "message" << false << true;
        QTest::newRow("calendar") << server << 0 << "calendar" << "" << "calendar" << false << true;
        QTest::newRow("notification") << int(Activity::NotificationType) << 0 << "" << "" << "bell" << false << false;
        QTest::newRow("run result") << int(Activity::SyncResultType) << 0 << "" << "" << "exclamationmark.triangle" << true << false;
        QTest::newRow("placeholder") << int(Activity::DummyMoreActivitiesAvailableType) << 0 << "" << "" << "clock" << false << false;
    }

    void testIconNamesAndPredicates()
    {
        QFETCH(int, type);
        QFETCH(int, status);
        Activity activity;
        activity._type = Activity::Type(type);
        activity._syncFileItemStatus = SyncFileItem::Status(status);
        QFETCH(QString, objectType);
        QFETCH(QString, eventType);
        activity._objectType = objectType;
        activity._eventType = eventType;
        QTEST(activity.systemIconName(), "icon");
        QTEST(activity.isError(), "error");
        QTEST(activity.isRecentActivityCandidate(), "recent");
    }

    void testButtonsAndMenu()
    {
        Activity activity;
        activity._type = Activity::NotificationType;
        activity._objectType = QStringLiteral("chat");
        // Positions matter below: 0 Reply, 1 without a label, 2 Web, 3 Go, 4 Delete, 5 Plain
        // without a verb.
        activity._links = { link(QStringLiteral("Reply"), "REPLY"), link(QString(), "POST"), link(QStringLiteral("Web"), "WEB"),
            link(QStringLiteral("Go"), "POST"), link(QStringLiteral("Delete"), "DELETE"), link(QStringLiteral("Plain"), QByteArray()) };

        // Positions 0..3 are looked at: the empty label and the chat's web
        // link are skipped, so two come back.
        const auto buttons = activity.buttonLinks(3);
        QCOMPARE(buttons.size(), 2);
        // The first member is the position in _links, not among the returned buttons. Go is the
        // second button but keeps its 3, so an action can still address the right link.
        QCOMPARE(buttons.at(0).first, 0);
        QCOMPARE(buttons.at(1).first, 3);

        QVERIFY(activity.canDismiss());
        const auto menu = activity.menuEntries();
        QCOMPARE(menu.size(), 4);
        QCOMPARE(menu.at(0).toMap().value(QStringLiteral("actionType")).toString(), QStringLiteral("openActivities"));
        // An entry without a verb leaves the key out; it does not store an empty text.
        QVERIFY(!menu.at(2).toMap().contains(QStringLiteral("verb")));
        const auto dismiss = menu.last().toMap();
        QCOMPARE(dismiss.value(QStringLiteral("actionType")).toString(), QStringLiteral("dismiss"));
        // Dismiss is no entry of _links, so its index is -1, which cannot be mistaken for the
        // position of a link.
        QCOMPARE(dismiss.value(QStringLiteral("actionIndex")).toInt(), -1);
        QCOMPARE(dismiss.value(QStringLiteral("verb")).toString(), QStringLiteral("DELETE"));

        // Delete is offered for remote shares; conflicts are never dismissed.
        activity._objectType = QStringLiteral("remote_share");
        // A limit of -1 looks at all six links. Only the one without a label is skipped, since the
        // Web link is left out just for chats, so five come back.
        QCOMPARE(activity.buttonLinks(-1).size(), 5);
        activity._syncFileItemStatus = SyncFileItem::Conflict;
        QVERIFY(!activity.canDismiss());
        activity._links.clear();
        // The conflict is taken back first, so that the refusal below comes from the missing links
        // and not from the status.
        activity._syncFileItemStatus = SyncFileItem::NoStatus;
        QVERIFY(!activity.canDismiss());
    }

    void testPreviewTitles_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");

        // The placeholder of the main object is cut from the subtitle: "Bob changed  " is left,
        // and its spaces are collapsed and trimmed. The title comes from the path's last part, not
        // from the parameter's name 'x'.
        QTest::newRow("file is main, user stays")
            << QByteArray("{'subject_rich': ['{user} changed  {file}', {'user': {'type': 'user', 'name': 'Bob'},"
            "'file': {'type': 'file', 'name': 'x', 'path': '/Docs/plan.txt'}}]}")
            << "plan.txt" << "Bob changed";
        QTest::newRow("calendar beats user")
            << QByteArray("{'subject_rich': ['{user} moved {cal}', {'user': {'type': 'user', 'name': 'Bob'},"
            "'cal': {'type': 'calendar', 'name': 'Team'}}]}")
            << "Team" << "Bob moved";
        // A user never becomes the title. It falls back to the last part of the object name, and
        // since no placeholder is cut, the subtitle is the full resolved subject.
        QTest::newRow("only a user: the object name")
            << QByteArray("{'object_name': '/a/b.txt', 'subject_rich': ['{user} did', {'user': {'type': 'user', 'name': 'Bob'}}]}")
            << "b.txt" << "Bob did";
        // Without a rich subject or an object name, the plain subject moves up to the title and
        // the message takes its place below.
        QTest::newRow("nothing but a subject") << QByteArray("{'subject': 'Hello', 'message': 'More'}") << "Hello" << "More";
        // The blank file name is passed over and the next preview is used, reduced to its last
        // part. It ranks before the object name /x.txt.
        QTest::newRow("preview file name first")
            << QByteArray("{'subject': 's', 'object_name': '/x.txt', 'previews': [{'filename': '  '}, {'filename': 'dir/pic.png'}]}")
            << "pic.png" << "s";
    }

    void testPreviewTitles()
    {
        QFETCH(QByteArray, json);
        const auto [title, subtitle] = Activity::fromServerJson(parse(json.constData()), testAccount()).previewTitles();
        QTEST(title, "title");
        QTEST(subtitle, "subtitle");
    }

    void testShortDisplayName()
    {
        QCOMPARE(shortDisplayName(QStringLiteral("   ")), QString());
        QCOMPARE(shortDisplayName(QStringLiteral(" /a/b/c.txt ")), QStringLiteral("c.txt"));
        // Nothing follows the last slash, so the text is returned whole; an empty name would leave
        // a row without a label.
        QCOMPARE(shortDisplayName(QStringLiteral("/a/b/")), QStringLiteral("/a/b/"));
        // Each run of spaces, tabs and line breaks becomes one space, and the ends are trimmed.
        QCOMPARE(collapseWhitespace(QStringLiteral("  a \t\n b  ")), QStringLiteral("a b"));
    }
};

// The class uses Q_OBJECT inside a .cpp, so the code moc generates for it has to be included here,
// after the class.
QUILLMOOR_TEST_MAIN(TestActivityRecords)
#include "tst_activityrecords.moc"
