// Version and about texts of the theme.

#include "theme.h"

#include "quillmoorversion.h"
#include "utility.h"
#include "vfs.h"
#include "vfspluginloader.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSslSocket>
#include <QSysInfo>
#include <QTextStream>

namespace VRN {

namespace {
    constexpr char vendorName[] = "Quill&Moor";
    // Set when this source is compiled, so a build that does not recompile it keeps the older date
    // and time.
    constexpr char buildDate[] = __DATE__;
    constexpr char buildTime[] = __TIME__;
}

QString Theme::version() const
{
    return QStringLiteral(QUILLMOOR_VERSION_STRING);
}

QString Theme::versionSuffix() const
{
    return QString::fromLatin1(QUILLMOOR_VERSION_SUFFIX);
}

// Opens the texts of about(), aboutInfo() and aboutDetails(), so a change here shows in each of
// them.
QString Theme::developerStringInfo() const
{
    //: %1 is application name. %2 is the human version string.
    return QCoreApplication::translate("VRN::Theme", "%1 Desktop Client Version %2")
        .arg(appName(), QStringLiteral(QUILLMOOR_HUMAN_VERSION));
}

QString Theme::about() const
{
    return developerStringInfo();
}

QString Theme::aboutInfo() const
{
    auto text = developerStringInfo();
    text += QCoreApplication::translate("VRN::Theme", "<p><small>Using virtual files plugin: %1</small></p>")
                .arg(Vfs::modeToString(bestAvailableVfsMode()));
    // Joins product type and kernel version with a hyphen, in the form "ubuntu-6.8.0".
    text += QStringLiteral("<br>%1").arg(QSysInfo::productType() + QStringLiteral("-") + QSysInfo::kernelVersion());
    return text;
}

QString Theme::aboutDetails() const
{
    auto text = developerStringInfo();
    text += QCoreApplication::translate("VRN::Theme", "<p>This release was supplied by %1.</p>")
                .arg(QString::fromUtf8(vendorName));
    text += gitSHA1();
    return text;
}

// Returns a finished HTML paragraph, not the bare hash. The link holds the full revision, its
// visible text just the first six characters.
QString Theme::gitSHA1() const
{
    const auto revision = QStringLiteral(QUILLMOOR_GIT_REVISION);
    const auto revisionUrl = QStringLiteral(QUILLMOOR_REVISION_URL_PREFIX) + revision;
    // Each arg() fills the lowest-numbered marker still left, so the calls have to stay in the
    // order of %1 to %6. The context string is part of the translation lookup; with another one,
    // existing translations would no longer be found.
    return QCoreApplication::translate("brightmereTheme::aboutInfo()",
        "<p><small>Built from Git revision <a href=\"%1\">%2</a> on %3, %4 using Qt %5, %6</small></p>")
        .arg(revisionUrl)
        .arg(revision.left(6))
        .arg(QString::fromLatin1(buildDate))
        .arg(QString::fromLatin1(buildTime))
        .arg(QString::fromLatin1(qVersion()))
        .arg(QSslSocket::sslLibraryVersionString());
}

QString Theme::versionSwitchOutput() const
{
    QString text;
    QTextStream stream(&text);
    stream << appName() << " version " << version() << '\n';
    stream << "Git revision " << QStringLiteral(QUILLMOOR_GIT_REVISION) << '\n';
    // qVersion() is the library loaded at run time, QT_VERSION_STR the one compiled against; the
    // two can differ.
    stream << "Using Qt " << qVersion() << ", built against Qt " << QT_VERSION_STR << '\n';
    // The name is empty when no GUI application was created, and the line is then left out.
    if (!QGuiApplication::platformName().isEmpty()) {
        stream << "Using Qt platform plugin '" << QGuiApplication::platformName() << "'" << '\n';
    }
    stream << "Using '" << QSslSocket::sslLibraryVersionString() << "'" << '\n';
    stream << "Running on " << Utility::platformName() << ", " << QSysInfo::currentCpuArchitecture() << '\n';
    return text;
}

} // namespace VRN
