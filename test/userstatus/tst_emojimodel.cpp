// The emoji picker's models: the category tabs, the list of the chosen
// category and the history of used emoji kept in the default settings.

#include "tray/emojimodel.h"
#include "testutils.h"
#include "tray/emoji.h"
#include "tray/emojicatalogue.h"

#include <QAbstractItemModelTester>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QtTest>

using namespace VRN;

namespace {
QVariant emoji(const QString &text, const QString &name)
{
    return QVariant::fromValue(Emoji(text, name, false));
}

QStringList texts(const QVariantList &list)
{
    QStringList result;
    for (const auto &entry : list) {
        result.append(entry.value<Emoji>().unicode);
    }
    return result;
}
}

class TestEmojiModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The settings layer makes INI the default; the home is the test's own.
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QCoreApplication::setApplicationName(QStringLiteral("quillmoor-emoji-test"));
    }

    void init()
    {
        QSettings().remove(QStringLiteral("Editor/emojis"));
    }

    void testCategories()
    {
        EmojiModel model;
        auto categories = model.emojiCategoriesModel();
        QAbstractItemModelTester tester(categories, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSortFilterProxyModel proxy;
        proxy.setSourceModel(categories);
        QAbstractItemModelTester proxyTester(&proxy, QAbstractItemModelTester::FailureReportingMode::QtTest);

        QCOMPARE(categories->rowCount(), 9);
        const auto roles = categories->roleNames();
        QCOMPARE(roles.size(), 2);
        const int emojiRole = roles.key("emoji", -1);
        const int labelRole = roles.key("label", -1);
        QVERIFY(emojiRole >= 0 && labelRole >= 0);
        QCOMPARE(categories->index(1, 0).data(labelRole).toString(), QStringLiteral("people"));
        QCOMPARE(categories->index(8, 0).data(emojiRole).toString(), emojiCategories.at(8).emoji);
        QVERIFY(!categories->index(1, 0).data(Qt::UserRole).isValid());
        QVERIFY(!categories->data(QModelIndex(), labelRole).isValid());

        // Every tab's label selects its list; the history tab and any other
        // name give the history.
        for (int row = 1; row < 9; ++row) {
            const auto label = categories->index(row, 0).data(labelRole).toString();
            QSignalSpy changed(&model, &EmojiModel::modelChanged);
            model.setCategory(label);
            model.setCategory(label);
            QCOMPARE(changed.count(), 1);
            QCOMPARE(texts(model.model()), texts(model.property(label.toLatin1().constData()).toList()));
            QVERIFY(!model.model().isEmpty());
        }
        model.setCategory(QStringLiteral("People"));
        QVERIFY(model.model().isEmpty());
        model.setCategory(QStringLiteral("history"));
        QVERIFY(model.model().isEmpty());
        QCOMPARE(model.property("flags").toList().size(), flagsEmojis.size());
    }

    void testHistory()
    {
        EmojiModel model;
        QVERIFY(model.history().isEmpty());
        QSignalSpy history(&model, &EmojiModel::historyChanged);
        QSignalSpy modelChanged(&model, &EmojiModel::modelChanged);

        model.emojiUsed(peopleEmojis.at(0));
        model.emojiUsed(natureEmojis.at(0));
        QCOMPARE(texts(model.history()), QStringList({ natureEmojis.at(0).value<Emoji>().unicode, peopleEmojis.at(0).value<Emoji>().unicode }));
        // A known one moves to the front, whatever its other fields say.
        model.emojiUsed(emoji(peopleEmojis.at(0).value<Emoji>().unicode, QStringLiteral(":other-name:")));
        QCOMPARE(model.history().size(), 2);
        QCOMPARE(model.history().first().value<Emoji>().shortname, QStringLiteral(":other-name:"));
        QCOMPARE(history.count(), 3);
        QCOMPARE(modelChanged.count(), 0);
        QCOMPARE(texts(model.model()), texts(model.history()));

        // Kept in the settings, read back by another picker; custom exactly
        // for image URLs.
        model.emojiUsed(QVariant::fromValue(Emoji(QStringLiteral("image://emoji/party"), QStringLiteral(":party:"), false)));
        model.emojiUsed(QVariant::fromValue(Emoji(QStringLiteral("\u2764"), QStringLiteral(":heart:"), true)));
        EmojiModel other;
        QCOMPARE(texts(other.history()), texts(model.history()));
        // What a later start reads from the file.
        QSettings settings;
        settings.sync();
        QTemporaryDir copyDir;
        const auto copy = copyDir.filePath(QStringLiteral("copy.ini"));
        QVERIFY(QFile::copy(settings.fileName(), copy));
        const auto read = QSettings(copy, QSettings::IniFormat).value(QStringLiteral("Editor/emojis")).toList();
        QCOMPARE(read.size(), 4);
        QCOMPARE(read.at(0).value<Emoji>().unicode, QStringLiteral("\u2764"));
        QVERIFY(!read.at(0).value<Emoji>().isCustom);
        QVERIFY(read.at(1).value<Emoji>().isCustom);
    }

    // A stored value that is no list reads as an empty history.
    void testBrokenHistory()
    {
        QSettings().setValue(QStringLiteral("Editor/emojis"), QStringLiteral("not a list"));
        EmojiModel model;
        QVERIFY(texts(model.history()).join(QString()).isEmpty());
        model.emojiUsed(peopleEmojis.at(1));
        QCOMPARE(texts(model.history()).first(), peopleEmojis.at(1).value<Emoji>().unicode);
    }
};

QUILLMOOR_TEST_MAIN(TestEmojiModel)
#include "tst_emojimodel.moc"
