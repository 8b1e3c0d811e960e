#pragma once

#include <QObject>
#include <QUrl>

namespace VRN {

// The updater of the program: checks an update server, and in its installing
// form downloads and starts a newer installer. One per process, created by
// instance() and never deleted.
class Updater : public QObject
{
    Q_OBJECT
public:
    static Updater *instance();
    static Updater *create();
    // The check URL with its full query; empty when update checks are off.
    static QUrl updateUrl();
    // Tests point the factory at another server; an empty URL restores the branding's.
    static void setBaseUrlForTest(const QUrl &url);

    virtual void checkForUpdate() = 0;
    virtual void backgroundCheckForUpdate() = 0;
    // True means that the process must end at once.
    virtual bool handleStartup() = 0;

protected:
    using QObject::QObject;
};

// Versions as one number: major << 56 | minor << 48 | patch << 40 | build.
qint64 packVersion(qint64 major, qint64 minor, qint64 patch, qint64 build);
qint64 currentPackedVersion();
// "a.b.c.d" read up to the first part that is no number; an empty text is 0.
qint64 versionStringToPacked(const QString &version);
// The program's version as four numbers joined by dots.
QString currentVersionString();

}
