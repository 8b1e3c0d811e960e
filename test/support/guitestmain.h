#pragma once

#include "testutils.h"

#include <QApplication>

// main() of a test that needs a widget application (palettes, widgets), with
// isolated user folders. CTest runs it on the offscreen platform.
#define QUILLMOOR_GUI_TEST_MAIN(TestObject)      \
    int main(int argc, char *argv[])             \
    {                                            \
        VRN::Test::isolateUserFolders();         \
        QApplication app(argc, argv);            \
        app.setAttribute(Qt::AA_Use96Dpi, true); \
        TestObject tc;                           \
        QTEST_SET_MAIN_SOURCE_PATH               \
        return QTest::qExec(&tc, argc, argv);    \
    }
