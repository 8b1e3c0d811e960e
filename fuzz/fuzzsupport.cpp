#include "fuzzsupport.h"

#include <QCoreApplication>

namespace VRN::Fuzz {

void initialize(int *argc, char ***argv)
{
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (type == QtFatalMsg) {
            fprintf(stderr, "%s\n", qPrintable(message));
            abort();
        }
    });
    // The code under test posts events and reads the application's name.
    static QCoreApplication app(*argc, *argv);
}

}
