// What goes to the desktop's opener and what is asked about first: a local
// file that would run as a program (by its bits or its name), however its
// path is written; folders go as they are.

#include "guitestmain.h"
#include "integration/runnablefile.h"
#include "openedurls.h"
#include "promptrecorder.h"

#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

using namespace VRN;

// Checks which local files RunnableFile::openLocal hands to the desktop at once and which it asks
// about first. initTestCase fills a temporary directory that the later tests read but do not
// change. testOpenLocal answers the question through a PromptRecorder and compares the URLs
// gathered by OpenedUrls; testKeysDecline sets up no recorder, so the real message box appears and
// gets a key press. In both tests the OpenedUrls object has to exist before openLocal is called,
// since its list is the evidence of what was opened.
class TestRunnableFile : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    QString path(const QString &relative) const { return _dir.path() + QLatin1Char('/') + relative; }

private slots:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        QVERIFY(QDir().mkpath(path(QStringLiteral("folder.desktop"))));
        for (const auto name : { "notes.txt", "app.desktop", "Setup.EXE", "tool" }) {
            QFile file(path(QString::fromLatin1(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The same script line goes into each file, so notes.txt shows that content alone
            // raises no question.
            file.write("#!/bin/sh\n");
        }
        // tool has no suffix, so a question about it can only come from the executable bit;
        // app.desktop and Setup.EXE are not given the bit and must be known by name.
        QVERIFY(QFile::setPermissions(path(QStringLiteral("tool")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    void testOpenLocal_data()
    {
        // written is passed to openLocal, opens is the path expected in the URL and the title:
        // "tool/" must be opened as "tool".
        QTest::addColumn<QString>("written");
        QTest::addColumn<QString>("opens");
        QTest::addColumn<bool>("asks");
        QTest::newRow("document") << "notes.txt" << "notes.txt" << false;
        QTest::newRow("launcher") << "app.desktop" << "app.desktop" << true;
        QTest::newRow("installer, upper case") << "Setup.EXE" << "Setup.EXE" << true;
        QTest::newRow("executable bit") << "tool" << "tool" << true;
        QTest::newRow("executable bit, trailing slash") << "tool/" << "tool" << true;
        QTest::newRow("launcher through a dot") << "./app.desktop" << "app.desktop" << true;
        QTest::newRow("folder named like a launcher") << "folder.desktop" << "folder.desktop" << false;
        QTest::newRow("folder, trailing slash") << "folder.desktop/" << "folder.desktop" << false;
    }

    void testOpenLocal()
    {
        QFETCH(QString, written);
        QFETCH(QString, opens);
        QFETCH(bool, asks);
        Test::OpenedUrls opened({ QStringLiteral("file") });
        // Declined, the box closed, agreed.
        Test::PromptRecorder prompts;
        QList<bool> handed;
        // Answer 1 and a closed box (-1) both count as a refusal, so app.desktop gives false,
        // false, true and a single URL.
        for (const int answer : { 1, -1, 0 }) {
            prompts.answer = answer;
            handed.append(RunnableFile::openLocal(path(written)));
        }
        const auto url = QUrl::fromLocalFile(path(opens));
        if (asks) {
            QCOMPARE(prompts.asked.size(), 3);
            QCOMPARE(prompts.asked.first().title, QStringLiteral("Open %1?").arg(QFileInfo(path(opens)).fileName()));
            QCOMPARE(handed, (QList<bool> { false, false, true }));
            QCOMPARE(opened.urls, QList<QUrl> { url });
        } else {
            QVERIFY(prompts.asked.isEmpty());
            QCOMPARE(handed, (QList<bool> { true, true, true }));
            QCOMPARE(opened.urls, (QList<QUrl> { url, url, url }));
        }
    }

    // The real box, answered from the keyboard: neither Return nor Escape
    // hands the launcher to the desktop.
    void testKeysDecline_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Enter") << int(Qt::Key_Enter);
        QTest::newRow("Escape") << int(Qt::Key_Escape);
    }

    void testKeysDecline()
    {
        QFETCH(int, key);
        Test::OpenedUrls opened({ QStringLiteral("file") });
        QString pressedOn;
        QTimer press;
        // openLocal blocks while its box is open, so the key has to come from a timer started
        // before the call.
        press.setInterval(10);
        connect(&press, &QTimer::timeout, this, [&] {
            auto box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) {
                return;
            }
            // Stopped before the key is sent, so that a later tick cannot press a second one.
            press.stop();
            // Where a user's key goes: the widget with the focus.
            QWidget *target = box->focusWidget() ? box->focusWidget() : box;
            pressedOn = target->metaObject()->className();
            QTest::keyClick(target, Qt::Key(key));
        });
        press.start();
        QVERIFY(!RunnableFile::openLocal(path(QStringLiteral("app.desktop"))));
        // A false result alone could also mean that no box came up.
        QVERIFY2(!pressedOn.isEmpty(), "no box was shown");
        QVERIFY(opened.urls.isEmpty());
    }
};

QUILLMOOR_GUI_TEST_MAIN(TestRunnableFile)
#include "tst_runnablefile.moc"
