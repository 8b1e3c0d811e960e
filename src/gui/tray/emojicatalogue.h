#pragma once

#include <QString>
#include <QVariantList>

#include <vector>

namespace VRN {

// One tab of the emoji picker: its icon and its category key.
struct EmojiCategory
{
    QString emoji;
    QString label;
};

// The emoji picker's fixed catalogue, built before main and only read after.
// The tabs run history, people, nature, food, activity, travel, objects,
// symbols, flags; "history" has no list here, the picker keeps it itself.
extern const std::vector<EmojiCategory> emojiCategories;

// One list per category key; every element is a VRN::Emoji.
extern const QVariantList peopleEmojis;
extern const QVariantList natureEmojis;
extern const QVariantList foodEmojis;
extern const QVariantList activityEmojis;
extern const QVariantList travelEmojis;
extern const QVariantList objectsEmojis;
extern const QVariantList symbolsEmojis;
extern const QVariantList flagsEmojis;

}
