/*
 * Checks the Emoji value type, its stream format and the built-in emoji lists. The type is tested
 * through its meta-object and by writing and reading it back, alone and inside a variant list. The
 * lists are tested in three ways: a row count and digest pin the whole content, samples name
 * single rows so that a failure is readable, and a pass over all lists checks rules on names and
 * code points. The helpers at the top find a list by key and turn text into the notation that the
 * digests and samples use.
 */
#include "testutils.h"
#include "tray/emoji.h"
#include "tray/emojicatalogue.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QMetaProperty>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

#include <algorithm>
#include <array>

using VRN::Emoji;

namespace {

// "U+1F3C7 U+1F3FB": the code points of a text, upper-case hex, at least four digits.
QString codePoints(const QString &text)
{
    QStringList parts;
    // UTF-32 joins surrogate pairs, so U+1F600, two QChars in the string, gives one entry here.
    const auto ucs4 = text.toUcs4();
    for (char32_t c : ucs4) {
        // Four is a minimum width: 0xA9 becomes U+00A9, while 0x1F3C7 keeps its five digits.
        parts << QStringLiteral("U+%1").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
    }
    return parts.join(QLatin1Char(' '));
}

// Points to a catalogue list instead of copying it; the key is what the data rows use to pick the
// list.
struct NamedList
{
    const char *key;
    const QVariantList *list;
};

// Taking addresses doesn't read the lists, so this table doesn't depend on the order in which
// static objects are initialised. The keys "flags" and "activity" are also compared by text in
// testCatalogueRules().
const NamedList catalogueLists[] = {
    { "people", &VRN::peopleEmojis },
    { "nature", &VRN::natureEmojis },
    { "food", &VRN::foodEmojis },
    { "activity", &VRN::activityEmojis },
    { "travel", &VRN::travelEmojis },
    { "objects", &VRN::objectsEmojis },
    { "symbols", &VRN::symbolsEmojis },
    { "flags", &VRN::flagsEmojis },
};

QVariantList listFor(const QString &key)
{
    for (const auto &named : catalogueLists) {
        if (key == QLatin1String(named.key)) {
            return *named.list;
        }
    }
    // An unknown key gives an empty list, which testLists() reports as a wrong row count.
    return {};
}

// The index must lie within the list, as at() doesn't handle one outside it. A variant of an
// unrelated type would come back as a default Emoji with empty strings.
Emoji emojiAt(const QVariantList &list, int index)
{
    return list.at(index).value<Emoji>();
}

}

// Many expectations depend on row positions. Adding, removing or moving a catalogue row means
// updating the digest of that list and possibly its count, the samples, the category icon rows and
// the totals in testCatalogueRules().
class TestEmojiCatalogue : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void testEmojiValue()
    {
        const Emoji empty;
        QVERIFY(empty.unicode.isEmpty() && empty.shortname.isEmpty() && !empty.isCustom);

        QVariant variant = QVariant::fromValue(Emoji(QStringLiteral("x"), QStringLiteral(":x:"), true));
        // A variant in a data stream carries the name of a custom type, so the lookup by name has
        // to lead to the same type as the C++ class.
        const QMetaType type = QMetaType::fromName("VRN::Emoji");
        QVERIFY(type.isRegistered());
        QCOMPARE(type, QMetaType::fromType<Emoji>());
        QCOMPARE(variant.metaType(), type);

        // The gadget's properties, in order, readable and writable through the meta-object.
        const QMetaObject *meta = type.metaObject();
        QVERIFY(meta);
        const QList<QByteArray> names = { "unicode", "shortname", "isCustom" };
        // The exact count makes an added property fail here. The order matters below, where
        // properties are reached by index.
        QCOMPARE(meta->propertyCount(), names.size());
        for (int i = 0; i < names.size(); ++i) {
            QCOMPARE(QByteArray(meta->property(i).name()), names.at(i));
            QVERIFY(meta->property(i).isWritable());
        }
        QCOMPARE(meta->property(0).readOnGadget(variant.constData()).toString(), QStringLiteral("x"));
        QCOMPARE(meta->property(1).readOnGadget(variant.constData()).toString(), QStringLiteral(":x:"));
        QCOMPARE(meta->property(2).readOnGadget(variant.constData()).toBool(), true);
        // data() gives write access to the value inside the variant, so the change shows when the
        // Emoji is taken out again.
        QVERIFY(meta->property(1).writeOnGadget(variant.data(), QStringLiteral(":y:")));
        QCOMPARE(variant.value<Emoji>().shortname, QStringLiteral(":y:"));
    }

    void testEmojiStream_data()
    {
        QTest::addColumn<QString>("unicode");
        QTest::addColumn<bool>("written");
        QTest::addColumn<bool>("read");

        QTest::newRow("text") << QStringLiteral("\U0001F600") << false << false;
        QTest::newRow("custom flag is not written") << QStringLiteral("\U0001F600") << true << false;
        QTest::newRow("image") << QStringLiteral("image://emoji/party") << false << true;
        QTest::newRow("image prefix is case-sensitive") << QStringLiteral("Image://emoji/party") << true << false;
        QTest::newRow("image prefix not at start") << QStringLiteral(" image://x") << true << false;
        QTest::newRow("empty") << QString() << true << false;
    }

    void testEmojiStream()
    {
        QFETCH(QString, unicode);
        QFETCH(bool, written);
        QFETCH(bool, read);
        const QString shortname = QStringLiteral(":party:");

        QByteArray bytes;
        {
            // The block ends the writer before its bytes are used.
            QDataStream out(&bytes, QIODevice::WriteOnly);
            out << Emoji(unicode, shortname, written);
        }
        // The stream form is exactly the two strings.
        QByteArray expected;
        {
            QDataStream out(&expected, QIODevice::WriteOnly);
            // Written by the same stream class with its default version, so a flag or any other
            // extra field in the Emoji form would make the bytes differ.
            out << unicode << shortname;
        }
        QCOMPARE(bytes, expected);

        QDataStream in(bytes);
        // Starts with other strings and the opposite of the expected flag, so reading has to set
        // all three fields. An operator that left the flag alone would fail in each row.
        Emoji emoji(QStringLiteral("old"), QStringLiteral(":old:"), !read);
        in >> emoji;
        QCOMPARE(in.status(), QDataStream::Ok);
        QCOMPARE(emoji.unicode, unicode);
        QCOMPARE(emoji.shortname, shortname);
        QCOMPARE(emoji.isCustom, read);
    }

    // How the settings keep a list of emoji: variants found again by the type's name.
    void testEmojiVariantListStream()
    {
        // One catalogue entry and one image whose flag is false on purpose: it has to come back as
        // custom because of its prefix.
        const QVariantList written = {
            VRN::peopleEmojis.first(),
            QVariant::fromValue(Emoji(QStringLiteral("image://emoji/cat"), QStringLiteral(":cat:"), false)),
        };
        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            out << written;
        }
        QDataStream in(bytes);
        QVariantList read;
        in >> read;
        QCOMPARE(in.status(), QDataStream::Ok);
        QCOMPARE(read.size(), 2);
        // The entries must come back as real Emoji variants, not as some generic type.
        QCOMPARE(read.at(0).metaType(), QMetaType::fromType<Emoji>());
        QCOMPARE(emojiAt(read, 0).unicode, QStringLiteral("\U0001F600"));
        QCOMPARE(emojiAt(read, 0).shortname, QStringLiteral(":grinning:"));
        QVERIFY(!emojiAt(read, 0).isCustom);
        QVERIFY(emojiAt(read, 1).isCustom);
    }

    void testCategories()
    {
        // Order counts, since the comparison goes by position. The icons are given as code points
        // because several look alike or contain an invisible character.
        const QList<QPair<QString, QString>> expected = {
            { QStringLiteral("U+231B U+FE0F"), QStringLiteral("history") },
            { QStringLiteral("U+1F60F"), QStringLiteral("people") },
            { QStringLiteral("U+1F332"), QStringLiteral("nature") },
            { QStringLiteral("U+1F35B"), QStringLiteral("food") },
            { QStringLiteral("U+1F681"), QStringLiteral("activity") },
            { QStringLiteral("U+1F685"), QStringLiteral("travel") },
            { QStringLiteral("U+1F4A1"), QStringLiteral("objects") },
            { QStringLiteral("U+1F523"), QStringLiteral("symbols") },
            { QStringLiteral("U+1F3C1"), QStringLiteral("flags") },
        };
        QCOMPARE(VRN::emojiCategories.size(), size_t(expected.size()));
        for (int i = 0; i < expected.size(); ++i) {
            QCOMPARE(codePoints(VRN::emojiCategories.at(i).emoji), expected.at(i).first);
            QCOMPARE(VRN::emojiCategories.at(i).label, expected.at(i).second);
        }
        // Three bytes for U+231B and three for the variation selector U+FE0F: the selector must
        // not get lost from the text.
        QCOMPARE(VRN::emojiCategories.front().emoji.toUtf8().size(), 6);

        // Icons taken from rows of the lists.
        QCOMPARE(VRN::emojiCategories.at(4).emoji, emojiAt(VRN::travelEmojis, 106).unicode); // helicopter
        // The flags icon comes from the last of the 118 travel rows, not from the flags list.
        QCOMPARE(VRN::emojiCategories.at(8).emoji, emojiAt(VRN::travelEmojis, 117).unicode); // checkered flag
        QCOMPARE(emojiAt(VRN::objectsEmojis, 20).shortname, QStringLiteral(":hourglass:"));
        // The catalogue row is the bare hourglass, as testCatalogueRules() allows no U+FE0F in the
        // lists; the category icon adds it.
        QCOMPARE(VRN::emojiCategories.at(0).emoji, emojiAt(VRN::objectsEmojis, 20).unicode + QChar(0xFE0F));
    }

    void testLists_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QByteArray>("digest");

        // SHA-256 of the rows written as ":name: U+XXXX ..." lines, in list order.
        QTest::newRow("people") << "people" << 207 << QByteArray("e6dcccdba757cc74786e63da71c357d7dbdf573c892c80727c81247e7a8e1079");
        // Renaming, reordering or replacing a single row changes the digest even if the count
        // stays the same.
        QTest::newRow("nature") << "nature" << 160 << QByteArray("b8c70fe4ecba6cbb98a652032f80e892d791348b1090a6e29d6fc7b527542f14");
        QTest::newRow("food") << "food" << 85 << QByteArray("85b68b655d75538e63fd150172bbbfa4e50cd6f264bc8285b8105e618a638715");
        QTest::newRow("activity") << "activity" << 139 << QByteArray("025ba5996bf92bccc90dc825ad0fecb34a6b1339f0fc4c76ee6d01f9d926ae8e");
        QTest::newRow("travel") << "travel" << 118 << QByteArray("336686a470acddba0fd36e6365a5101d62b6d1e6b3cf4c626e63d00ebd964b78");
        QTest::newRow("objects") << "objects" << 180 << QByteArray("0c998b6aef58102bdc0db1060b2dec22df324487f133c3fe57813cb0f45c12c6");
        QTest::newRow("symbols") << "symbols" << 275 << QByteArray("dd5d45789ca4614a83701fb618e93057c9ac5a723e9b53c570fe3f63e84dd860");
        QTest::newRow("flags") << "flags" << 257 << QByteArray("b65a837ebb57bf843bcd760d29e16de2172065d066da17b7a0959a92fe569d89");
    }

    void testLists()
    {
        QFETCH(QString, key);
        QFETCH(int, rows);
        QFETCH(QByteArray, digest);

        const QVariantList list = listFor(key);
        QCOMPARE(list.size(), rows);
        // No spare room: a list that grew by appending would usually have a larger capacity. The
        // copy from listFor() shares its data with the catalogue, so this is the capacity of the
        // original.
        QCOMPARE(list.capacity(), list.size());

        static const QRegularExpression namePattern(QStringLiteral("^:[a-z0-9_-]+:$"));
        QCryptographicHash hash(QCryptographicHash::Sha256);
        for (const QVariant &entry : list) {
            QCOMPARE(entry.metaType(), QMetaType::fromType<Emoji>());
            const Emoji emoji = entry.value<Emoji>();
            QVERIFY2(namePattern.match(emoji.shortname).hasMatch(), qPrintable(emoji.shortname));
            QVERIFY(!emoji.isCustom);
            // Well-formed text: no lone surrogates, and back to UTF-8 of two to eight bytes.
            QVERIFY2(emoji.unicode.isValidUtf16(), qPrintable(emoji.shortname));
            // U+00A9 takes two bytes, the smallest case. A flag is two code points of four bytes
            // each, which gives the upper limit of eight.
            const qsizetype utf8Size = emoji.unicode.toUtf8().size();
            QVERIFY2(utf8Size >= 2 && utf8Size <= 8, qPrintable(emoji.shortname));
            // The quotation marks and the line break are part of the hashed text. The first people
            // row goes in as ":grinning:" with its quotes, a space, U+1F600 and a newline.
            hash.addData(QStringLiteral("\"%1\" %2\n").arg(emoji.shortname, codePoints(emoji.unicode)).toUtf8());
        }
        // toHex() gives lower-case digits, so the expected digests have to be lower-case too.
        QCOMPARE(hash.result().toHex(), digest);
    }

    void testSamples_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("shortname");
        QTest::addColumn<QString>("codePoints");

        // Builds the row's tag from its values, for example "people 0 :grinning:", so a failure
        // names the entry.
        const auto row = [](const char *key, int index, const char *name, const char *points) {
            QTest::addRow("%s %d %s", key, index, name) << QString::fromLatin1(key) << index << QString::fromLatin1(name) << QString::fromLatin1(points);
        };
        // Each list has its first and last row among the samples, so a shift at either end shows
        // up with a name, unlike in the digest.
        row("people", 0, ":grinning:", "U+1F600");
        row("people", 3, ":rofl:", "U+1F923");
        row("people", 17, ":relaxed:", "U+263A");
        row("people", 206, ":briefcase:", "U+1F4BC");
        row("nature", 0, ":see_no_evil:", "U+1F648");
        row("nature", 100, ":evergreen_tree:", "U+1F332");
        row("nature", 159, ":bamboo:", "U+1F38D");
        row("food", 0, ":grapes:", "U+1F347");
        row("food", 84, ":spoon:", "U+1F944");
        row("activity", 0, ":space_invader:", "U+1F47E");
        // The tones follow their base emoji: tone1 in row 4 and tone5 in row 8 put the base in row
        // 3, and row 9 begins something new.
        row("activity", 4, ":horse_racing_tone1:", "U+1F3C7 U+1F3FB");
        row("activity", 8, ":horse_racing_tone5:", "U+1F3C7 U+1F3FF");
        row("activity", 9, ":skier:", "U+26F7");
        row("activity", 138, ":bow_and_arrow:", "U+1F3F9");
        row("travel", 0, ":race_car:", "U+1F3CE");
        row("travel", 117, ":checkered_flag:", "U+1F3C1");
        row("objects", 0, ":skull_crossbones:", "U+2620");
        // Two code points with no joiner between them, as the catalogue rules demand.
        row("objects", 179, ":rainbow_flag:", "U+1F3F3 U+1F308");
        row("symbols", 0, ":eye_in_speech_bubble:", "U+1F441 U+1F5E8");
        row("symbols", 197, ":copyright:", "U+00A9");
        row("symbols", 200, ":hash:", "U+0023 U+20E3");
        row("symbols", 211, ":nine:", "U+0039 U+20E3");
        row("symbols", 274, ":blue_circle:", "U+1F535");
        row("flags", 0, ":flag_ac:", "U+1F1E6 U+1F1E8");
        row("flags", 213, ":flag_ss:", "U+1F1F8 U+1F1F8");
        row("flags", 251, ":flag_xk:", "U+1F1FD U+1F1F0");
        row("flags", 256, ":flag_zw:", "U+1F1FF U+1F1FC");
    }

    void testSamples()
    {
        QFETCH(QString, key);
        QFETCH(int, index);
        QFETCH(QString, shortname);
        QFETCH(QString, codePoints);

        const Emoji emoji = emojiAt(listFor(key), index);
        QCOMPARE(emoji.shortname, shortname);
        // The leading :: is needed because the fetched variable of the same name hides the
        // function.
        QCOMPARE(::codePoints(emoji.unicode), codePoints);
    }

    // Rules that hold across the whole catalogue.
    void testCatalogueRules()
    {
        // The first group keeps the leading colon but not the closing one: ":horse_racing_tone1:"
        // gives ":horse_racing" and 1.
        static const QRegularExpression tonePattern(QStringLiteral("^(.*)_tone([1-5]):$"));
        static const QRegularExpression flagPattern(QStringLiteral("^:flag_([a-z])([a-z]):$"));
        // Declared outside the loops, so a name or text may not be repeated in another list
        // either.
        QSet<QString> names;
        QSet<QString> texts;
        int total = 0;
        int pairs = 0;
        int toneRows = 0;
        int keycaps = 0;
        for (const auto &named : catalogueLists) {
            const QVariantList &list = *named.list;
            const bool isFlags = qstrcmp(named.key, "flags") == 0;
            for (int i = 0; i < list.size(); ++i) {
                const Emoji emoji = emojiAt(list, i);
                const auto points = emoji.unicode.toUcs4();
                ++total;
                QVERIFY2(!names.contains(emoji.shortname), qPrintable(emoji.shortname));
                QVERIFY2(!texts.contains(emoji.unicode), qPrintable(emoji.shortname));
                names.insert(emoji.shortname);
                texts.insert(emoji.unicode);
                QVERIFY2(points.size() == 1 || points.size() == 2, qPrintable(emoji.shortname));
                // Adds 1 for a pair and 0 for a single code point.
                pairs += points.size() == 2;

                // The five skin tone modifiers, which count here just as the second of two code
                // points.
                const bool hasModifier = points.size() == 2 && points.at(1) >= 0x1F3FB && points.at(1) <= 0x1F3FF;
                // The 26 regional indicators, one for each letter from A to Z.
                const bool hasIndicator = std::any_of(points.begin(), points.end(), [](char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; });
                // Neither the variation selector U+FE0F nor the joiner U+200D may be stored in a
                // row.
                QVERIFY(!points.contains(0xFE0F) && !points.contains(0x200D));
                // Works in both directions: a flags row must contain an indicator, and a row of
                // another list must not.
                QCOMPARE(hasIndicator, isFlags);

                const auto tone = tonePattern.match(emoji.shortname);
                // Also two-way: a modifier without a tone name fails, and so does a tone name
                // without a modifier.
                QCOMPARE(hasModifier, tone.hasMatch());
                if (tone.hasMatch()) {
                    ++toneRows;
                    QCOMPARE(named.key, "activity");
                    const int number = tone.captured(2).toInt();
                    // The tone number is the distance to the base row. For ":horse_racing_tone5:"
                    // in row 8 that is 8 - 5 = 3.
                    const Emoji base = emojiAt(list, i - number);
                    QCOMPARE(base.shortname, tone.captured(1) + QLatin1Char(':'));
                    // Tone 1 gives 0x1F3FB and tone 5 gives 0x1F3FF, so the text must be the base
                    // followed by exactly that modifier.
                    QCOMPARE(emoji.unicode, base.unicode + QString::fromUcs4(std::array<char32_t, 1> { char32_t(0x1F3FA + number) }.data(), 1));
                }

                if (isFlags) {
                    const auto flag = flagPattern.match(emoji.shortname);
                    QVERIFY2(flag.hasMatch(), qPrintable(emoji.shortname));
                    // The letters of the name decide the code points: in ":flag_zw:" z is 25 after
                    // a, giving 0x1F1FF, and w is 22 after a, giving 0x1F1FC.
                    const char32_t expected[] = {
                        char32_t(0x1F1E6 + flag.captured(1).at(0).unicode() - 'a'),
                        char32_t(0x1F1E6 + flag.captured(2).at(0).unicode() - 'a'),
                    };
                    QCOMPARE(emoji.unicode, QString::fromUcs4(expected, 2));
                }

                if (points.size() == 2 && points.at(1) == 0x20E3) {
                    ++keycaps;
                    // U+20E3 draws a key around the character before it, so that has to be #, * or
                    // a digit.
                    QVERIFY2(points.at(0) == '#' || points.at(0) == '*' || (points.at(0) >= '0' && points.at(0) <= '9'), qPrintable(emoji.shortname));
                }
            }
        }
        // The sum of the eight row counts in testLists_data().
        QCOMPARE(total, 1421);
        // Made up of 257 flags, 70 tone rows, 12 keycaps and two others, ":rainbow_flag:" and
        // ":eye_in_speech_bubble:".
        QCOMPARE(pairs, 341);
        QCOMPARE(toneRows, 70);
        // There are 12 allowed first characters and no text may repeat, so this count means each
        // keycap is present once.
        QCOMPARE(keycaps, 12);
        // These are the indicators for U and N, so the catalogue must not gain a ":flag_un:" row.
        QVERIFY(!texts.contains(QString::fromUcs4(std::array<char32_t, 2> { 0x1F1FA, 0x1F1F3 }.data(), 2)));
    }
};

QUILLMOOR_TEST_MAIN(TestEmojiCatalogue)
#include "tst_emojicatalogue.moc"
