#pragma once

#include "app/englishplurals.h"
#include "displaysession.h"
#include "testutils.h"

#include <QApplication>

#include <cstdio>

// main() of a test that needs a real X display: its own Xvfb, window manager
// and tray host (DisplaySession::current()), with isolated user folders. Its
// windows show the texts the program shows, with their English plurals.
#define QUILLMOOR_DISPLAY_TEST_MAIN(TestObject)                                          \
    int main(int argc, char *argv[])                                                      \
    {                                                                                     \
        VRN::Test::isolateUserFolders();                                                  \
        VRN::Test::DisplaySession display;                                                \
        QString displayError;                                                             \
        if (!display.start(&displayError)) {                                              \
            std::fprintf(stderr, "cannot start a test display: %s\n", qPrintable(displayError)); \
            return 1;                                                                     \
        }                                                                                 \
        qputenv("QT_QPA_PLATFORM", "xcb");                                                \
        int status = 0;                                                                   \
        {                                                                                 \
            QApplication app(argc, argv);                                                 \
            app.setAttribute(Qt::AA_Use96Dpi, true);                                      \
            VRN::EnglishPlurals plurals;                                                  \
            app.installTranslator(&plurals);                                              \
            TestObject tc;                                                                \
            QTEST_SET_MAIN_SOURCE_PATH                                                    \
            status = QTest::qExec(&tc, argc, argv);                                       \
        }                                                                                 \
        return status;                                                                    \
    }
