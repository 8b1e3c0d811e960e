#include "commandlinehelp.h"
#include "quillmoorversion.h"
#include "syncversion.h"
#include "theme.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QTextStream>

int main(int argc, char **argv)
{
    const QString appName = QStringLiteral("Quillmoor");
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg = argv[i];
        if (arg == "--version" || arg == "-v") {
            // The report reads the TLS library through Qt, which wants an
            // application object; debug chatter would only clutter it.
            QCoreApplication versionApp(argc, argv);
            QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
            QTextStream(stdout) << VRN::Theme::instance()->versionSwitchOutput();
            return 0;
        }
        if (arg == "--help" || arg == "-h") {
            QTextStream(stdout) << appName << " version " << QStringLiteral(QUILLMOOR_VERSION_STRING) << "\n"
                                << "File synchronisation desktop utility.\n\n"
                                << VRN::commandLineOptionsText();
            return 0;
        }
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(appName);
    return 0;
}
