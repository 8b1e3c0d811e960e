#pragma once

#include "app/accountmanager.h"
#include "configfile.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace VRN::Test {

// A settings folder of the test's own, emptied of accounts between cases.
class SettingsFolder
{
public:
    SettingsFolder()
    {
        ConfigFile::setConfDir(_dir.path());
    }

    QString path() const { return _dir.path(); }
    QString configFile() const { return ConfigFile().configFile(); }

    // Forgets every account and the settings file.
    void clear()
    {
        AccountManager::instance()->shutdown();
        QFile::remove(configFile());
    }

    void write(const QByteArray &ini) const
    {
        QFile file(ConfigFile().configFile());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(ini);
    }

    QVariant value(const QString &key) const
    {
        return QSettings(ConfigFile().configFile(), QSettings::IniFormat).value(key);
    }

private:
    QTemporaryDir _dir;
};

}
