#include "commandlinehelp.h"
#include "quillmoorversion.h"
#include "syncversion.h"

#include <QApplication>
#include <QTextStream>

int main(int argc, char **argv)
{
    const QString appName = QStringLiteral("Quillmoor");
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg = argv[i];
        if (arg == "--version" || arg == "-v") {
            QTextStream(stdout) << appName << " version " << VRN::syncLibraryVersion() << "\n";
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
