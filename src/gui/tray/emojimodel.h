#pragma once

#include <QAbstractListModel>
#include <QObject>
#include <QSettings>
#include <QVariantList>

namespace VRN {

// The nine tabs of the emoji picker: role "emoji" is the tab's icon, role
// "label" the category name that EmojiModel::setCategory takes.
class EmojiCategoriesModel : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

// The emoji picker: the list of the selected category and the history of
// used emoji, kept in the application's default per-user settings and shared
// by every picker of the process. GUI thread only.
class EmojiModel : public QObject
{
    Q_OBJECT

    Q_PROPERTY(QVariantList model READ model NOTIFY modelChanged)
    Q_PROPERTY(QAbstractListModel *emojiCategoriesModel READ emojiCategoriesModel CONSTANT)
    Q_PROPERTY(QVariantList history READ history NOTIFY historyChanged)
    Q_PROPERTY(QVariantList people READ people CONSTANT)
    Q_PROPERTY(QVariantList nature READ nature CONSTANT)
    Q_PROPERTY(QVariantList food READ food CONSTANT)
    Q_PROPERTY(QVariantList activity READ activity CONSTANT)
    Q_PROPERTY(QVariantList travel READ travel CONSTANT)
    Q_PROPERTY(QVariantList objects READ objects CONSTANT)
    Q_PROPERTY(QVariantList symbols READ symbols CONSTANT)
    Q_PROPERTY(QVariantList flags READ flags CONSTANT)

public:
    explicit EmojiModel(QObject *parent = nullptr);

    Q_INVOKABLE QVariantList history() const;
    Q_INVOKABLE void setCategory(const QString &category);
    Q_INVOKABLE void emojiUsed(const QVariant &modelData);

    QVariantList model() const;
    QAbstractListModel *emojiCategoriesModel();
    QVariantList people() const;
    QVariantList nature() const;
    QVariantList food() const;
    QVariantList activity() const;
    QVariantList travel() const;
    QVariantList objects() const;
    QVariantList symbols() const;
    QVariantList flags() const;

signals:
    void historyChanged();
    void modelChanged();

private:
    mutable QSettings _settings;
    QString _category = QStringLiteral("history");
    EmojiCategoriesModel _emojiCategoriesModel;
};

}
