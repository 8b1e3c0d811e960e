/*
 * Serves the emoji picker its tabs, the list of the chosen tab and the history of used emoji.
 * setCategory() stores the category key that a tab gives as its label, and model() maps that key
 * to a catalogue list or to the history. The history has no copy in memory here: history() reads
 * it from the settings and emojiUsed() writes the changed list back.
 */
#include "emojimodel.h"

#include "tray/emoji.h"
#include "tray/emojicatalogue.h"

namespace VRN {

namespace {
    const auto emojiHistoryKey = QStringLiteral("Editor/emojis");

    // A value that is no emoji gives an empty one, so callers can read its characters without a
    // check.
    Emoji emojiFromVariant(const QVariant &value)
    {
        if (value.canConvert<Emoji>()) {
            return value.value<Emoji>();
        }
        return {};
    }
}

int EmojiCategoriesModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(emojiCategories.size());
}

QVariant EmojiCategoriesModel::data(const QModelIndex &index, int role) const
{
    // The negative test comes before the cast to size_t, which would turn -1 into a huge number.
    if (!index.isValid() || index.row() < 0 || index.column() < 0 || size_t(index.row()) >= emojiCategories.size()) {
        return {};
    }
    const auto &category = emojiCategories.at(size_t(index.row()));
    switch (role) {
    case Qt::DisplayRole:
        return category.emoji;
    case Qt::DecorationRole:
        return category.label;
    default:
        return {};
    }
}

QHash<int, QByteArray> EmojiCategoriesModel::roleNames() const
{
    return { { Qt::DisplayRole, "emoji" }, { Qt::DecorationRole, "label" } };
}

EmojiModel::EmojiModel(QObject *parent)
    : QObject(parent)
{
    // A stored variant names its type, so the type must be registered before history() reads
    // entries back.
    qRegisterMetaType<Emoji>();
}

QVariantList EmojiModel::history() const
{
    return _settings.value(emojiHistoryKey, QVariantList()).toList();
}

void EmojiModel::setCategory(const QString &category)
{
    if (_category == category) {
        return;
    }
    _category = category;
    emit modelChanged();
}

QVariantList EmojiModel::model() const
{
    static const QList<QPair<QString, const QVariantList *>> lists = {
        { QStringLiteral("people"), &peopleEmojis },
        { QStringLiteral("nature"), &natureEmojis },
        { QStringLiteral("food"), &foodEmojis },
        { QStringLiteral("activity"), &activityEmojis },
        { QStringLiteral("travel"), &travelEmojis },
        { QStringLiteral("objects"), &objectsEmojis },
        { QStringLiteral("symbols"), &symbolsEmojis },
        { QStringLiteral("flags"), &flagsEmojis },
    };
    for (const auto &[name, list] : lists) {
        if (_category == name) {
            return *list;
        }
    }
    // The key "history" has no entry above and ends here, as does a key that is unknown.
    return history();
}

void EmojiModel::emojiUsed(const QVariant &modelData)
{
    auto historyList = history();
    const auto picked = emojiFromVariant(modelData).unicode;
    // Entries with the same characters go first, so that a reused emoji moves to the front instead
    // of appearing twice: using C turns A, B, C into C, A, B. The short name plays no part in the
    // comparison.
    historyList.erase(std::remove_if(historyList.begin(), historyList.end(),
                          [&picked](const QVariant &entry) { return emojiFromVariant(entry).unicode == picked; }),
        historyList.end());
    historyList.prepend(modelData);
    _settings.setValue(emojiHistoryKey, historyList);
    emit historyChanged();
}

QAbstractListModel *EmojiModel::emojiCategoriesModel()
{
    return &_emojiCategoriesModel;
}

QVariantList EmojiModel::people() const
{
    return peopleEmojis;
}

QVariantList EmojiModel::nature() const
{
    return natureEmojis;
}

QVariantList EmojiModel::food() const
{
    return foodEmojis;
}

QVariantList EmojiModel::activity() const
{
    return activityEmojis;
}

QVariantList EmojiModel::travel() const
{
    return travelEmojis;
}

QVariantList EmojiModel::objects() const
{
    return objectsEmojis;
}

QVariantList EmojiModel::symbols() const
{
    return symbolsEmojis;
}

QVariantList EmojiModel::flags() const
{
    return flagsEmojis;
}

}
