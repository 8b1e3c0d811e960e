// Fetching the account's server activities page by page, and the two
// placeholder rows of the fetch.

#include "activitylistmodel.h"

#include "account.h"
#include "app/accountstate.h"
#include "capabilities.h"
#include "jsonapijob.h"
#include "tray/systray.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QUrlQuery>

namespace VRN {

Q_LOGGING_CATEGORY(lcActivityFetch, "brightmere.gui.activity", QtInfoMsg)

namespace {
    constexpr int activityPageSize = 50;
    constexpr int activityIdLimit = 100;
    constexpr int oldActivityDays = 30;
    const auto fetchingObjectType = QStringLiteral("dummy_fetching_activity");
    const auto moreActivitiesObjectType = QStringLiteral("activity_fetch_more_activities");
}

bool ActivityListModel::canFetchActivities() const
{
    return _accountState && _accountState->isConnected() && _accountState->account()
        && _accountState->account()->capabilities().hasActivities();
}

bool ActivityListModel::canFetchMore(const QModelIndex &) const
{
    return _accountState && _accountState->isConnected() && Systray::instance()->isTrayShowing() && !_doneFetching && !_currentlyFetching;
}

void ActivityListModel::fetchMore(const QModelIndex &)
{
    // Views ask from inside their handlers of row changes: starting the
    // fetch there would add or remove the placeholder row in the middle of
    // another change. By the time it runs, a limit may have ended the fetch.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!_doneFetching && canFetchActivities()) {
                startFetchJob();
            }
        },
        Qt::QueuedConnection);
}

void ActivityListModel::slotRefreshActivity()
{
    _doneFetching = false;
    _currentItem = 0;
    _showMoreActivitiesAvailableEntry = false;
    if (canFetchActivities()) {
        startFetchJob();
    } else {
        _doneFetching = true;
    }
}

void ActivityListModel::slotRefreshActivityInitial()
{
    if (_activityLists.isEmpty() && !_currentlyFetching) {
        slotRefreshActivity();
    }
}

void ActivityListModel::setCurrentItem(int currentItem)
{
    _currentItem = currentItem;
}

void ActivityListModel::setAndRefreshCurrentlyFetching(bool value)
{
    if (value == _currentlyFetching) {
        return;
    }
    _currentlyFetching = value;
    insertOrRemoveDummyFetchingActivity();
}

void ActivityListModel::startFetchJob()
{
    if (!_accountState || !_accountState->isConnected() || !_accountState->account() || _currentlyFetching) {
        return;
    }
    const auto account = _accountState->account();
    auto job = new JsonApiJob(account, QStringLiteral("ocs/v2.php/apps/activity/api/v2/activity"), this);
    connect(job, &JsonApiJob::jsonReceived, this, &ActivityListModel::activitiesReceived);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("previews"), QStringLiteral("true"));
    query.addQueryItem(QStringLiteral("since"), QString::number(_currentItem));
    query.addQueryItem(QStringLiteral("limit"), QString::number(activityPageSize));
    job->addQueryParams(query);
    setAndRefreshCurrentlyFetching(true);
    qCInfo(lcActivityFetch) << "Start fetching activities for " << account->displayName();
    job->start();
}

void ActivityListModel::activitiesReceived(const QJsonDocument &json, int statusCode)
{
    const auto activities = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toArray();
    if (!_accountState || !_accountState->account()) {
        // The account went while the request ran: nothing to add, but the
        // fetch is over and must not block the next one.
        setAndRefreshCurrentlyFetching(false);
        return;
    }
    if (activities.isEmpty()) {
        _doneFetching = true;
    }
    // The page goes in while the fetch still counts as running: a view
    // asks for the next page as soon as the rows change, and it must ask
    // from the new position, behind the rows of this page.
    ingestActivities(activities);
    setAndRefreshCurrentlyFetching(false);
    emit activityJobStatusCode(statusCode);
}

void ActivityListModel::ingestActivities(const QJsonArray &activities)
{
    const auto account = _accountState->account();
    const auto cutOff = QDateTime::currentDateTime().addDays(-oldActivityDays);
    ActivityList page;
    for (const auto &element : activities) {
        auto activity = Activity::fromServerJson(element.toObject(), account);
        if (_activityIds.contains(activity._id)) {
            continue;
        }
        page.append(activity);
        _activityIds.insert(activity._id);
        _currentItem = activity._id;
        if (_activityIds.size() >= activityIdLimit || (_hideOldActivities && activity._dateTime < cutOff)) {
            _showMoreActivitiesAvailableEntry = true;
            _doneFetching = true;
            break;
        }
    }
    if (page.isEmpty()) {
        // A page of ids already taken in moves nothing forward: asking for
        // it again would fetch the same page for ever.
        if (!activities.isEmpty()) {
            _doneFetching = true;
        }
        return;
    }
    addEntriesToActivityList(page);
    appendMoreActivitiesAvailableEntry();
    _activityLists.append(page);
}

void ActivityListModel::appendMoreActivitiesAvailableEntry()
{
    if (!_showMoreActivitiesAvailableEntry || _finalList.isEmpty() || _finalList.last()._objectType == moreActivitiesObjectType) {
        return;
    }
    Activity more;
    more._type = Activity::DummyMoreActivitiesAvailableType;
    more._id = -1;
    more._objectType = moreActivitiesObjectType;
    more._subject = tr("For more activities please open the Activity app.");
    more._dateTime = QDateTime::currentDateTime();
    if (_accountState) {
        more._accountDisplayName = _accountState->account()->displayName();
        if (const auto app = _accountState->findApp(QStringLiteral("activity"))) {
            more._link = app->url();
        }
    }
    addEntriesToActivityList({ more });
}

void ActivityListModel::insertOrRemoveDummyFetchingActivity()
{
    if (_currentlyFetching && _finalList.isEmpty()) {
        _dummyFetchingActivity = Activity();
        _dummyFetchingActivity._type = Activity::DummyFetchingActivityType;
        _dummyFetchingActivity._id = -2;
        _dummyFetchingActivity._objectType = fetchingObjectType;
        _dummyFetchingActivity._subject = tr("Fetching activities …");
        _dummyFetchingActivity._dateTime = QDateTime::currentDateTime();
        _dummyFetchingActivity._icon = QStringLiteral("image://svgimage-custom-color/change-bordered.svg/");
        if (_accountState && _accountState->account()) {
            _dummyFetchingActivity._accountDisplayName = _accountState->account()->displayName();
        }
        addEntriesToActivityList({ _dummyFetchingActivity });
    } else if (!_finalList.isEmpty() && _finalList.first()._objectType == fetchingObjectType) {
        removeActivityFromActivityList(_dummyFetchingActivity);
    }
}

}
