/*
 * Turns raw registry data into QVariants. value() splits a name into sub-key and value name, reads
 * the bytes through Platform::Registry and has toVariant() convert them by their stored type.
 * beginGroup() lengthens the key that later reads start from, and nothing here shortens it again.
 */
#include "registrysettings.h"

#include <QStringList>

namespace VRN {

using Platform::Registry;

namespace {

    QString utf16Text(const QByteArray &data)
    {
        QString text = QString::fromUtf16(reinterpret_cast<const char16_t *>(data.constData()), data.size() / 2);
        // Only trailing zeros go; those between the entries of a multi-string stay for the caller
        // to split on.
        while (text.endsWith(QChar(0))) {
            text.chop(1);
        }
        return text;
    }

    quint64 littleEndian(const QByteArray &data, int bytes)
    {
        quint64 number = 0;
        for (int i = 0; i < bytes && i < data.size(); ++i) {
            // The bytes 01 02 give 0x0201, which is 513. Bytes missing from short data count as
            // zero.
            number |= quint64(static_cast<uchar>(data.at(i))) << (8 * i);
        }
        return number;
    }

    QVariant toVariant(const Registry::Value &value)
    {
        switch (value.type) {
        case Registry::String:
        case Registry::ExpandString:
            return utf16Text(value.data);
        case Registry::DWord:
            // The bits are kept, not the magnitude: 0xFFFFFFFF comes back as -1.
            return static_cast<int>(static_cast<quint32>(littleEndian(value.data, 4)));
        case Registry::QWord:
            return static_cast<qint64>(littleEndian(value.data, 8));
        case Registry::MultiString: {
            QStringList list = utf16Text(value.data).split(QChar(0));
            list.removeAll(QString());
            return list;
        }
        case Registry::Binary:
        case Registry::None:
            return value.data;
        }
        return value.data;
    }

} // namespace

RegistrySettings::RegistrySettings(Registry::Hive hive, const QString &key)
    : _hive(hive)
    , _key(key)
{
}

void RegistrySettings::beginGroup(const QString &group)
{
    if (!group.isEmpty()) {
        // The group "a/b" on the key "K" gives "K\a\b".
        _key += QLatin1Char('\\') + QString(group).replace(QLatin1Char('/'), QLatin1Char('\\'));
    }
}

bool RegistrySettings::contains(const QString &name) const
{
    return value(name).isValid();
}

QVariant RegistrySettings::value(const QString &name, const QVariant &defaultValue) const
{
    QString key = _key;
    QString valueName = name;
    // The name "a/b/c" reads the value "c" in the sub-key "a\b"; a name without a slash is read in
    // the current key.
    const int slash = name.lastIndexOf(QLatin1Char('/'));
    if (slash >= 0) {
        key += QLatin1Char('\\') + name.left(slash).replace(QLatin1Char('/'), QLatin1Char('\\'));
        valueName = name.mid(slash + 1);
    }
    Registry::Value value;
    if (Registry::readValue(_hive, key, valueName, &value) != Registry::Success) {
        return defaultValue;
    }
    return toVariant(value);
}

} // namespace VRN
