/*
 * Turns a server's activity JSON into Activity records and supplies the link, icon and ordering
 * helpers around them. Activity::fromServerJson fills the plain fields first, then the rich
 * subject, which relies on the object type and link already being set, and then the previews and
 * action links. The activity's own link and those of its rich parameters are resolved against the
 * account's URL, while preview and action links stay as sent. Missing or mistyped JSON values
 * become empty, zero or false and do not reject the record.
 */
#include "activity.h"

#include "account.h"
#include "servertext.h"

#include <QJsonArray>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QMimeType>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>

namespace VRN {

Q_LOGGING_CATEGORY(lcActivityRecord, "brightmere.gui.activity", QtInfoMsg)

namespace {

    // Qt's JSON conversions, except that a number counts only when it is
    // integral and fits the target.
    template <typename Int>
    Int activityJsonInteger(const QJsonValue &value)
    {
        // Digits sent as a JSON string are not a number either and give 0.
        if (!value.isDouble()) {
            return 0;
        }
        // The range is tested before the cast because converting an out-of-range double to an
        // integer is undefined. For int, 2147483647 passes, while 2147483648 and 1.5 give 0.
        const auto number = value.toDouble();
        // -min is the first value past max for both signed widths.
        if (number != std::floor(number) || number < double(std::numeric_limits<Int>::min())
            || number >= -double(std::numeric_limits<Int>::min())) {
            return 0;
        }
        return static_cast<Int>(number);
    }

    PreviewData activityPreviewFromJson(const QJsonObject &json, const AccountPtr &account)
    {
        PreviewData preview;
        preview._link = json.value(QStringLiteral("link")).toString();
        preview._mimeType = json.value(QStringLiteral("mimeType")).toString();
        preview._view = json.value(QStringLiteral("view")).toString();
        preview._filename = json.value(QStringLiteral("filename")).toString();
        preview._fileId = activityJsonInteger<int>(json.value(QStringLiteral("fileId")));
        // An unknown name gives an invalid QMimeType, which the icon lookup answers with file.svg.
        const auto mimeType = QMimeDatabase().mimeTypeForName(preview._mimeType);
        // Text and PDF previews show a file type icon from the account's server, whatever `source`
        // and `isMimeTypeIcon` say in the JSON.
        if (preview._mimeType.contains(QStringLiteral("text/")) || preview._mimeType.contains(QStringLiteral("/pdf"))) {
            preview._source = account->url().toString() + fileTypeIconPathForMimeType(mimeType);
            preview._isMimeTypeIcon = true;
        } else {
            preview._source = json.value(QStringLiteral("source")).toString();
            preview._isMimeTypeIcon = json.value(QStringLiteral("isMimeTypeIcon")).toBool();
        }
        return preview;
    }

    // Expects an array holding the template text and then an object with its parameters.
    // `_objectType` and `_link` must be set beforehand; a shorter array leaves the activity
    // untouched.
    void readActivityRichSubject(Activity &activity, const QJsonArray &subjectRich, const QUrl &accountUrl)
    {
        if (subjectRich.size() < 2) {
            return;
        }
        activity._subjectRich = ServerText::elided(subjectRich.at(0).toString());
        const auto parameters = subjectRich.at(1).toObject();
        // QJsonObject keeps its keys sorted.
        for (auto it = parameters.constBegin(); it != parameters.constEnd(); ++it) {
            const auto object = it.value().toObject();
            Activity::RichSubjectParameter parameter;
            parameter.link = resolveActivityLink(accountUrl, object.value(QStringLiteral("link")).toString());
            parameter.type = object.value(QStringLiteral("type")).toString();
            parameter.id = object.value(QStringLiteral("id")).toString();
            parameter.name = object.value(QStringLiteral("name")).toString();
            if (object.contains(QStringLiteral("path"))) {
                parameter.path = object.value(QStringLiteral("path")).toString();
            }
            activity._subjectRichParameters.insert(it.key(), QVariant::fromValue(parameter));
            // A calendar activity without a link of its own takes the first non-empty parameter
            // link in key order; later parameters no longer replace it.
            if (activity._objectType == QStringLiteral("calendar") && activity._link.isEmpty()) {
                activity._link = parameter.link;
            }
        }

        // A letter and at least one further character must stand between the braces, so "{user}"
        // is a placeholder while "{u}" stays in the text.
        static const QRegularExpression placeholders(QStringLiteral("({[A-Za-z][A-Za-z0-9\\-_.]+})"));
        static const QRegularExpression braces(QStringLiteral("[{}]"));
        // Matches are searched in `_subjectRich` while replacements go into this copy, so a change
        // of length does not shift the search.
        auto resolved = activity._subjectRich;
        auto matches = placeholders.globalMatch(activity._subjectRich);
        while (matches.hasNext()) {
            const auto placeholder = matches.next().captured(1);
            auto key = placeholder;
            key.remove(braces);
            auto entry = activity._subjectRichParameters.find(key);
            if (entry == activity._subjectRichParameters.end()) {
                // A placeholder without a parameter gets an invalid QVariant. value<>() below then
                // yields a default-constructed parameter, and the key exists for later lookups.
                entry = activity._subjectRichParameters.insert(key, QVariant());
            }
            // Replaces every occurrence in the text at once. "{user} changed {file}" with the
            // names Ann and a.txt becomes "Ann changed a.txt".
            resolved.replace(placeholder, entry->value<Activity::RichSubjectParameter>().name);
        }
        activity._resolvedSubject = ServerText::elided(resolved);
    }

}

// `account` must not be null, since its URL and display name are read for every activity.
Activity Activity::fromServerJson(const QJsonObject &json, const AccountPtr &account)
{
    Q_ASSERT(account);
    const auto user = json.value(QStringLiteral("user")).toString();
    const auto accountUrl = account->url();

    Activity activity;
    activity._type = ActivityType;
    activity._objectType = json.value(QStringLiteral("object_type")).toString();
    activity._objectId = activityJsonInteger<int>(json.value(QStringLiteral("object_id")));
    activity._objectName = json.value(QStringLiteral("object_name")).toString();
    activity._filePath = activity._objectName;
    activity._id = activityJsonInteger<qint64>(json.value(QStringLiteral("activity_id")));
    activity._eventType = json.value(QStringLiteral("type")).toString();
    // One-line texts: a server's megabytes cost no layout.
    activity._subject = ServerText::elided(json.value(QStringLiteral("subject")).toString());
    activity._message = json.value(QStringLiteral("message")).toString();
    activity._link = resolveActivityLink(accountUrl, json.value(QStringLiteral("link")).toString());
    // Text that is not an ISO date leaves `_dateTime` invalid, and such activities sort after all
    // dated ones.
    activity._dateTime = QDateTime::fromString(json.value(QStringLiteral("datetime")).toString(), Qt::ISODate);
    activity._icon = json.value(QStringLiteral("icon")).toString();
    activity._accountDisplayName = account->displayName();

    if (activity._objectType == QStringLiteral("files")) {
        activity._isCurrentUserFileActivity = user == account->davUser();
    }
    // toObject() gives an empty object for a JSON array or a missing value, so only an object with
    // two or more keys sets this.
    activity._hasMultipleObjects = json.value(QStringLiteral("objects")).toObject().size() > 1;

    readActivityRichSubject(activity, json.value(QStringLiteral("subject_rich")).toArray(), accountUrl);

    const auto previews = json.value(QStringLiteral("previews")).toArray();
    for (const auto &preview : previews) {
        activity._previews.append(activityPreviewFromJson(preview.toObject(), account));
    }
    // Without previews the server's icon stays. With them, an icon containing one of the three
    // names is swapped for one from the image provider, the first match winning; other icons are
    // kept.
    if (!previews.isEmpty()) {
        if (activity._icon.contains(QStringLiteral("add-color.svg"))) {
            activity._icon = QStringLiteral("image://svgimage-custom-color/add.svg");
        } else if (activity._icon.contains(QStringLiteral("delete.svg"))) {
            activity._icon = QStringLiteral("image://svgimage-custom-color/delete.svg");
        } else if (activity._icon.contains(QStringLiteral("change.svg"))) {
            activity._icon = QStringLiteral("image://svgimage-custom-color/change.svg");
        }
    }

    const auto actions = json.value(QStringLiteral("actions")).toArray();
    for (const auto &action : actions) {
        activity._links.append(ActivityLink::fromJson(action.toObject()));
    }
    return activity;
}

ActivityLink ActivityLink::fromJson(const QJsonObject &json)
{
    ActivityLink link;
    // Percent escapes are decoded before the text is elided, so the limit cannot cut an escape in
    // two. "Mark%20read" becomes "Mark read".
    link._label = ServerText::elided(QUrl::fromPercentEncoding(json.value(QStringLiteral("label")).toString().toUtf8()));
    link._link = json.value(QStringLiteral("link")).toString();
    link._verb = json.value(QStringLiteral("type")).toString().toUtf8();
    link._primary = json.value(QStringLiteral("primary")).toBool();
    return link;
}

// An empty or unparsable link gives an empty QUrl, which callers can test for. With an account on
// port 8443, "/apps/files?dir=/a" gets the account's scheme, host and port and keeps its path and
// query.
QUrl resolveActivityLink(const QUrl &accountUrl, const QString &link)
{
    if (link.isEmpty()) {
        return {};
    }
    // A server path is a relative link: read as a local file name it would
    // lose its query ("?dir=...") into the path.
    const auto serverPath = link.startsWith(QLatin1Char('/')) && !link.startsWith(QStringLiteral("//"));
    auto url = serverPath ? QUrl(link, QUrl::TolerantMode) : QUrl::fromUserInput(link);
    if (!url.isValid()) {
        return {};
    }
    // The link names no server of its own, so it is placed on the account's. FullyDecoded and
    // DecodedMode belong together: the host is copied in decoded form and must not be decoded a
    // second time.
    if (url.host(QUrl::FullyDecoded).isEmpty()) {
        url.setScheme(accountUrl.scheme());
        url.setHost(accountUrl.host(QUrl::FullyDecoded), QUrl::DecodedMode);
    }
    if (url.port() == -1) {
        url.setPort(accountUrl.port());
    }
    return url;
}

// True when `url` has the account's scheme, host and port and carries no login. Paths are not
// compared, so any path on that server counts.
bool isAccountOrigin(const QUrl &accountUrl, const QUrl &url)
{
    if (!url.isValid() || !accountUrl.isValid()) {
        return false;
    }
    const auto scheme = url.scheme().toLower();
    // Equal schemes are not enough: only http and https count, and an http link does not match an
    // https account.
    if (scheme != accountUrl.scheme().toLower() || (scheme != QStringLiteral("https") && scheme != QStringLiteral("http"))) {
        return false;
    }
    // Filling in the scheme's default makes a missing port equal to the explicit one: https
    // without a port matches port 443 but not 8443.
    const auto defaultPort = scheme == QStringLiteral("https") ? 443 : 80;
    // A user name in the link would stand beside the account's own login.
    return url.host(QUrl::FullyDecoded).compare(accountUrl.host(QUrl::FullyDecoded), Qt::CaseInsensitive) == 0
        && url.port(defaultPort) == accountUrl.port(defaultPort) && url.userInfo().isEmpty();
}

// Returns a path that starts with '/' and has no scheme or host, so the caller puts the account's
// URL in front. The rules are tried in order and the first match decides.
QString fileTypeIconPathForMimeType(const QMimeType &mimeType)
{
    // inherits() is true for the named type itself as well as for types derived from it, so each
    // list needs only the base types.
    const auto inheritsAny = [&mimeType](std::initializer_list<const char *> names) {
        return std::any_of(names.begin(), names.end(), [&mimeType](const char *name) { return mimeType.inherits(QLatin1String(name)); });
    };
    const auto icon = [&]() -> QString {
        if (!mimeType.isValid()) {
            return QStringLiteral("file.svg");
        }
        const auto name = mimeType.name();
        // Comes before the checks by name, so a type derived from text/plain gets the text icon
        // even if its name starts with "image", as image/svg+xml does.
        if (mimeType.inherits(QStringLiteral("text/plain"))) {
            return QStringLiteral("text.svg");
        }
        if (name.startsWith(QStringLiteral("image"))) {
            return QStringLiteral("image.svg");
        }
        if (name.startsWith(QStringLiteral("audio"))) {
            return QStringLiteral("audio.svg");
        }
        if (name.startsWith(QStringLiteral("video"))) {
            return QStringLiteral("video.svg");
        }
        if (inheritsAny({ "application/vnd.oasis.opendocument.text", "application/msword",
                "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
                "application/vnd.openxmlformats-officedocument.wordprocessingml.template",
                "application/vnd.ms-word.document.macroEnabled.12", "application/vnd.ms-word.template.macroEnabled.12",
                "application/vnd.apple.pages" })) {
            return QStringLiteral("x-office-document.svg");
        }
        if (mimeType.inherits(QStringLiteral("application/vnd.oasis.opendocument.graphics"))) {
            return QStringLiteral("x-office-drawing.svg");
        }
        if (inheritsAny({ "application/vnd.oasis.opendocument.presentation", "application/vnd.ms-powerpoint",
                "application/vnd.openxmlformats-officedocument.presentationml.presentation",
                "application/vnd.openxmlformats-officedocument.presentationml.template",
                "application/vnd.openxmlformats-officedocument.presentationml.slideshow",
                "application/vnd.ms-powerpoint.addin.macroEnabled.12", "application/vnd.ms-powerpoint.presentation.macroEnabled.12",
                "application/vnd.ms-powerpoint.template.macroEnabled.12", "application/vnd.ms-powerpoint.slideshow.macroEnabled.12",
                "application/vnd.apple.keynote" })) {
            return QStringLiteral("x-office-presentation.svg");
        }
        if (inheritsAny({ "application/vnd.oasis.opendocument.spreadsheet", "application/vnd.ms-excel",
                "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
                "application/vnd.openxmlformats-officedocument.spreadsheetml.template",
                "application/vnd.ms-excel.sheet.macroEnabled.12", "application/vnd.ms-excel.template.macroEnabled.12",
                "application/vnd.ms-excel.addin.macroEnabled.12", "application/vnd.ms-excel.sheet.binary.macroEnabled.12",
                "application/vnd.apple.numbers" })) {
            return QStringLiteral("x-office-document.svg");
        }
        if (mimeType.inherits(QStringLiteral("application/pdf"))) {
            return QStringLiteral("application-pdf.svg");
        }
        // Valid types that match no rule, such as plain archives, share the icon of unknown types.
        return QStringLiteral("file.svg");
    }();
    return QStringLiteral("/index.php/apps/theming/img/core/filetypes/") + icon;
}

// Activities of two accounts may carry the same id, so the account's display name is compared as
// well. Date and texts are ignored: a changed subject still gives an equal activity.
bool operator==(const Activity &a, const Activity &b)
{
    return a._type == b._type && a._id == b._id && a._accountDisplayName == b._accountDisplayName;
}

bool operator!=(const Activity &a, const Activity &b)
{
    return !(a == b);
}

namespace {
    // Invalid date-times are earlier than every valid one.
    int compareActivityDateTimes(const QDateTime &a, const QDateTime &b)
    {
        // A valid date against an invalid one gives 1 - 0 = 1, and two invalid ones give 0.
        // Treating them as equal keeps the order consistent, which sorting requires.
        if (!a.isValid() || !b.isValid()) {
            return int(a.isValid()) - int(b.isValid());
        }
        return a < b ? -1 : (b < a ? 1 : 0);
    }
}

// The newer activity counts as the smaller, so an ascending sort puts the newest first: 12:00
// comes before 11:00. Activities with equal times are neither less nor greater, yet they may still
// differ under operator==.
bool operator<(const Activity &a, const Activity &b)
{
    return compareActivityDateTimes(a._dateTime, b._dateTime) > 0;
}

// True when `a` is the older one, so a > b agrees with b < a; the two operators must be changed
// together.
bool operator>(const Activity &a, const Activity &b)
{
    return compareActivityDateTimes(a._dateTime, b._dateTime) < 0;
}

}
