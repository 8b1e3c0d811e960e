/*
 * Builds the update check's address, creates the process-wide updater from it and converts
 * versions into comparable numbers. updateUrl() feeds create(), and instance() keeps what create()
 * returns. An empty address means no updater, so callers have to expect null.
 */
#include "updater.h"

#include "configfile.h"
#include "nsisupdater.h"
#include "quillmoorversion.h"
#include "theme.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSysInfo>
#include <QUrlQuery>

namespace VRN {

// Defined once here; the other updater sources only declare it.
Q_LOGGING_CATEGORY(lcUpdater, "brightmere.gui.updater", QtInfoMsg)

namespace {
    Updater *updaterInstance = nullptr;
    QUrl testBaseUrl;
}

qint64 packVersion(qint64 major, qint64 minor, qint64 patch, qint64 build)
{
    return (major << 56) | (minor << 48) | (patch << 40) | build;
}

qint64 currentPackedVersion()
{
    return packVersion(QUILLMOOR_VERSION_MAJOR, QUILLMOOR_VERSION_MINOR, QUILLMOOR_VERSION_PATCH, QUILLMOOR_VERSION_BUILD);
}

QString currentVersionString()
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(QUILLMOOR_VERSION_MAJOR)
        .arg(QUILLMOOR_VERSION_MINOR)
        .arg(QUILLMOOR_VERSION_PATCH)
        .arg(QUILLMOOR_VERSION_BUILD);
}

qint64 versionStringToPacked(const QString &version)
{
    if (version.isEmpty()) {
        return 0;
    }
    // sscanf("%d.%d.%d.%d"): leading blanks and a sign are allowed, reading
    // stops at the first part that does not match.
    qint64 parts[4] = { 0, 0, 0, 0 };
    // The anchor makes the number start at the front of the remaining text, so nothing is skipped
    // to find one.
    static const QRegularExpression number(QStringLiteral("\\A\\s*([+-]?\\d+)"));
    auto rest = version;
    for (int i = 0; i < 4; ++i) {
        const auto match = number.match(rest);
        if (!match.hasMatch()) {
            break;
        }
        parts[i] = static_cast<qint32>(match.captured(1).toLongLong());
        rest = rest.mid(match.capturedEnd(0));
        // The first three parts need a dot to go on; "3.14rc.5" stops after 14 and gives 3.14.0.0.
        if (i < 3) {
            if (!rest.startsWith(QLatin1Char('.'))) {
                break;
            }
            rest = rest.mid(1);
        }
    }
    return packVersion(parts[0], parts[1], parts[2], parts[3]);
}

void Updater::setBaseUrlForTest(const QUrl &url)
{
    // Read when create() runs; an updater that already exists keeps the address it was given.
    testBaseUrl = url;
}

QUrl Updater::updateUrl()
{
    QUrl url = testBaseUrl.isEmpty() ? QUrl(Theme::instance()->updateCheckUrl()) : testBaseUrl;
    // A host of "." is the branding's way to switch checks off, and an empty address is invalid as
    // well.
    if (!url.isValid() || url.host(QUrl::FullyDecoded) == QLatin1String(".")) {
        return {};
    }
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("version"), currentVersionString());
    query.addQueryItem(QStringLiteral("platform"), QStringLiteral("win32"));
    query.addQueryItem(QStringLiteral("osRelease"), QSysInfo::productType());
    query.addQueryItem(QStringLiteral("osVersion"), QSysInfo::productVersion());
    query.addQueryItem(QStringLiteral("kernelVersion"), QSysInfo::kernelVersion());
    query.addQueryItem(QStringLiteral("oem"), Theme::instance()->appName());
    query.addQueryItem(QStringLiteral("buildArch"), QSysInfo::buildCpuArchitecture());
    query.addQueryItem(QStringLiteral("currentArch"), QSysInfo::currentCpuArchitecture());
    query.addQueryItem(QStringLiteral("versionsuffix"), Theme::instance()->versionSuffix());
    query.addQueryItem(QStringLiteral("channel"), ConfigFile().currentUpdateChannel());
    query.addQueryItem(QStringLiteral("msi"), QStringLiteral("true"));
    // This replaces a query that the base address may already have.
    url.setQuery(query);
    return url;
}

Updater *Updater::create()
{
    const auto url = updateUrl();
    qCDebug(lcUpdater) << url;
    if (url.isEmpty()) {
        qCWarning(lcUpdater) << "Not a valid updater URL, will not do update check";
        return nullptr;
    }
    return new NSISUpdater(url);
}

Updater *Updater::instance()
{
    // A null result is not remembered, so each call tries create() again until an address is
    // available.
    if (!updaterInstance) {
        updaterInstance = create();
    }
    return updaterInstance;
}

}
