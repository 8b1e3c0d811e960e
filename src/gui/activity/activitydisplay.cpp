/*
 * Derives what a row shows from an activity's stored fields: headline, title pair, icon name,
 * buttons and menu entries. previewTitles() tries the file previews, the rich-subject parameters,
 * the object name and the path until one gives a title, then picks a subtitle to go with it.
 * menuEntries() builds on buttonLinks(), whose pairs keep each link's index in _links, so that a
 * chosen entry still leads back to its link. The methods are const and leave the activity as it
 * is.
 */
#include "activitydisplay.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>

namespace VRN {

Q_LOGGING_CATEGORY(lcActivityDisplay, "brightmere.gui.activity", QtInfoMsg)

namespace {
    // Decides the icon only and is not the same test as isError(): a status outside this list
    // keeps its file icon, while isError() counts each status but NoStatus and Success.
    bool isDisplayErrorStatus(SyncFileItem::Status status)
    {
        switch (status) {
        case SyncFileItem::FatalError:
        case SyncFileItem::NormalError:
        case SyncFileItem::SoftError:
        case SyncFileItem::Conflict:
        case SyncFileItem::FileLocked:
        case SyncFileItem::Restoration:
        case SyncFileItem::FileNameInvalid:
        case SyncFileItem::FileNameInvalidOnServer:
        case SyncFileItem::FileNameClash:
        case SyncFileItem::DetailError:
        case SyncFileItem::BlacklistedError:
            return true;
        default:
            return false;
        }
    }
}

QString Activity::displaySubject() const
{
    return _resolvedSubject.isEmpty() ? _subject : _resolvedSubject;
}

QString Activity::headlineText() const
{
    if (!_resolvedSubject.isEmpty()) {
        return _resolvedSubject;
    }
    return _subject.isEmpty() ? _message : _subject;
}

bool Activity::canDismiss() const
{
    // Nothing else takes such a row away while its matter is not settled.
    if (_staysUntilSettled) {
        return true;
    }
    // Other rows need at least one link, and a conflict or file-name status rules dismissal out
    // even then.
    return !_links.isEmpty() && _syncFileItemStatus != SyncFileItem::Conflict && _syncFileItemStatus != SyncFileItem::FileNameInvalid
        && _syncFileItemStatus != SyncFileItem::FileNameInvalidOnServer && _syncFileItemStatus != SyncFileItem::FileNameClash;
}

bool Activity::isNotification() const
{
    return _type == OpenSettingsNotificationType || _type == NotificationType;
}

bool Activity::isError() const
{
    // A sync result counts as an error whatever its _syncResultStatus holds.
    if (_type == SyncResultType) {
        return true;
    }
    return _type == SyncFileItemType && _syncFileItemStatus != SyncFileItem::NoStatus && _syncFileItemStatus != SyncFileItem::Success;
}

bool Activity::isRecentActivityCandidate() const
{
    if (_type == ActivityType) {
        return true;
    }
    return _type == SyncFileItemType && !isError();
}

QString Activity::systemIconName() const
{
    switch (_type) {
    case DummyFetchingActivityType:
    case DummyMoreActivitiesAvailableType:
        return QStringLiteral("clock");
    case OpenSettingsNotificationType:
    case NotificationType:
        return QStringLiteral("bell");
    case SyncResultType:
        return QStringLiteral("exclamationmark.triangle");
    case SyncFileItemType:
        // Tested before the event type, so a deletion that failed shows the triangle and not the
        // trash.
        if (isDisplayErrorStatus(_syncFileItemStatus)) {
            return QStringLiteral("exclamationmark.triangle");
        }
        if (_eventType == QStringLiteral("file_deleted")) {
            return QStringLiteral("trash");
        }
        return _eventType == QStringLiteral("file_renamed") ? QStringLiteral("pencil") : QStringLiteral("doc");
    case ActivityType:
        if (_objectType == QStringLiteral("chat") || _objectType == QStringLiteral("room") || _objectType == QStringLiteral("call")) {
            return QStringLiteral("message");
        }
        if (_objectType == QStringLiteral("calendar")) {
            return QStringLiteral("calendar");
        }
        return _eventType == QStringLiteral("file_deleted") ? QStringLiteral("trash") : QStringLiteral("doc");
    }
    return QStringLiteral("doc");
}

QList<QPair<int, ActivityLink>> Activity::buttonLinks(int maximumIndex) const
{
    QList<QPair<int, ActivityLink>> result;
    for (int index = 0; index < _links.size(); ++index) {
        // The limit is a position in _links, not a number of buttons. With a limit of 2 and no
        // label on link 0, the result holds links 1 and 2, and link 3 does not move up.
        if (maximumIndex >= 0 && index > maximumIndex) {
            break;
        }
        const auto &link = _links.at(index);
        if (link._verb == "DELETE" && _objectType != QStringLiteral("remote_share")) {
            continue;
        }
        if (link._verb == "WEB" && _objectType == QStringLiteral("chat")) {
            continue;
        }
        if (link._label.isEmpty()) {
            continue;
        }
        result.append({ index, link });
    }
    return result;
}

QVariantList Activity::menuEntries() const
{
    QVariantList entries;
    for (const auto &[index, link] : buttonLinks(-1)) {
        // The index is the one in _links, not the entry's place in the menu, since skipped links
        // leave gaps.
        entries.append(menuEntry(link._label, link._verb == "REPLY" ? QStringLiteral("openActivities") : QStringLiteral("trigger"), index, link._verb));
    }
    if (canDismiss()) {
        // This entry stands for no link, hence the index -1.
        entries.append(menuEntry(QCoreApplication::translate("ActivityItemContent", "Dismiss"), QStringLiteral("dismiss"), -1, "DELETE"));
    }
    return entries;
}

// Falls from files to events, tasks and cards, then to whatever is neither user nor calendar, then
// to a calendar. A subject with a user, a calendar and a calendar-event gives the event; one with
// users alone gives an empty candidate.
RichParameterCandidate Activity::mainRichParameter() const
{
    const auto candidates = richParameterCandidates(_subjectRichParameters);
    auto found = firstCandidateOfTypes(candidates, { QStringLiteral("file"), QStringLiteral("files") });
    if (!found.key.isEmpty() || !found.displayName.isEmpty()) {
        return found;
    }
    found = firstCandidateOfTypes(candidates,
        { QStringLiteral("event"), QStringLiteral("calendar-event"), QStringLiteral("task"), QStringLiteral("todo"),
            QStringLiteral("korrin-card"), QStringLiteral("korrin-board") });
    if (!found.key.isEmpty() || !found.displayName.isEmpty()) {
        return found;
    }
    for (const auto &candidate : candidates) {
        if (candidate.type != QStringLiteral("user") && candidate.type != QStringLiteral("calendar")) {
            return candidate;
        }
    }
    for (const auto &candidate : candidates) {
        if (candidate.type != QStringLiteral("user")) {
            return candidate;
        }
    }
    return {};
}

QString Activity::subjectWithoutParameter(const QString &key) const
{
    // Without a rich subject there are no placeholders to fill, and without a key there is nothing
    // to leave out.
    if (_subjectRich.isEmpty() || key.isEmpty()) {
        return displaySubject();
    }
    auto text = _subjectRich;
    for (auto it = _subjectRichParameters.constBegin(); it != _subjectRichParameters.constEnd(); ++it) {
        const auto placeholder = QStringLiteral("{%1}").arg(it.key());
        // With the key "file", "{actor} changed {file} today" and an actor named Ana become "Ana
        // changed  today"; the double space left by the gap is why the text is collapsed below.
        text.replace(placeholder, it.key() == key ? QString() : it.value().value<RichSubjectParameter>().name);
    }
    return collapseWhitespace(text);
}

QPair<QString, QString> Activity::previewTitles() const
{
    QString title;
    for (const auto &preview : _previews) {
        title = shortDisplayName(preview._filename);
        if (!title.isEmpty()) {
            break;
        }
    }
    // Stays empty when a preview gave the title, so the subtitle is then the whole subject.
    // Otherwise the parameter used as title is cut out of the subtitle.
    QString mainKey;
    if (title.isEmpty()) {
        const auto main = mainRichParameter();
        title = main.displayName;
        mainKey = main.key;
    }
    if (title.isEmpty()) {
        title = shortDisplayName(_objectName);
        if (title.isEmpty()) {
            title = shortDisplayName(_filePath);
        }
    }
    QString subtitle;
    if (_type == SyncFileItemType) {
        subtitle = _message.isEmpty() ? displaySubject() : _message;
    } else {
        subtitle = subjectWithoutParameter(mainKey);
    }
    // With no name found anywhere, the subject moves up to be the title and the message takes its
    // place below.
    if (title.isEmpty()) {
        title = displaySubject();
        subtitle = _message;
    }
    // Keeps the same text from standing twice in a row; the message may be empty, which leaves the
    // title alone.
    if (title == subtitle) {
        subtitle = _message;
    }
    return { title, subtitle };
}

QString shortDisplayName(const QString &text)
{
    const auto trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return {};
    }
    // "docs/a.txt" gives "a.txt", but "docs/" has no file-name part and is returned whole below.
    const auto fileName = QFileInfo(trimmed).fileName();
    if (fileName.isEmpty() || fileName == QStringLiteral(".")) {
        return trimmed;
    }
    return fileName;
}

QString richParameterDisplayName(const Activity::RichSubjectParameter &parameter)
{
    // The path wins over the name, so both "/Photos/cat.jpg" and "cat.jpg" show as "cat.jpg".
    return shortDisplayName(parameter.path.isEmpty() ? parameter.name : parameter.path);
}

QList<RichParameterCandidate> richParameterCandidates(const QVariantMap &parameters)
{
    QList<RichParameterCandidate> candidates;
    for (auto it = parameters.constBegin(); it != parameters.constEnd(); ++it) {
        // A value of another type that does not convert yields an empty parameter, which has no
        // name and is dropped below.
        const auto parameter = it.value().value<Activity::RichSubjectParameter>();
        const auto name = richParameterDisplayName(parameter);
        if (!name.isEmpty()) {
            candidates.append({ it.key(), parameter.type, name });
        }
    }
    return candidates;
}

RichParameterCandidate firstCandidateOfTypes(const QList<RichParameterCandidate> &candidates, const QStringList &types)
{
    // Types are the outer loop so that their order decides: for "file" then "files", a "file" late
    // in the candidates still beats a "files" at the front.
    for (const auto &type : types) {
        for (const auto &candidate : candidates) {
            if (candidate.type == type) {
                return candidate;
            }
        }
    }
    return {};
}

QString collapseWhitespace(const QString &text)
{
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    auto result = text;
    result.replace(whitespace, QStringLiteral(" "));
    return result.trimmed();
}

QVariantMap menuEntry(const QString &label, const QString &actionType, int actionIndex, const QByteArray &verb)
{
    QVariantMap entry {
        { QStringLiteral("label"), label },
        { QStringLiteral("actionType"), actionType },
        { QStringLiteral("actionIndex"), actionIndex },
    };
    // The key is left out altogether when there is no verb, so readers must allow for its absence.
    if (!verb.isEmpty()) {
        entry.insert(QStringLiteral("verb"), QString::fromUtf8(verb));
    }
    return entry;
}

}
