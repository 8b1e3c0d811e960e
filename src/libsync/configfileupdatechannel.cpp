// Update-channel settings of the settings file.

#include "configfile.h"

#include "theme.h"
#include "updatechannel.h"
#include "updatechannelchoice.h"

namespace VRN {

namespace {
    // Answers update-channel questions in two ways. The current, default and valid channels, and
    // setting the channel, go through an UpdateChannelChoice built afresh for each call from this
    // config and the theme's branding. The enterprise channel and the subscription flag are read
    // from and written to the INI file directly, under the two keys below.
    const QString desktopEnterpriseChannelC = QStringLiteral("desktopEnterpriseChannel");
    const QString serverHasValidSubscriptionC = QStringLiteral("serverHasValidSubscription");

    UpdateChannelChoice brandedChoice(const ConfigFile &config)
    {
        return UpdateChannelChoice(config, Theme::instance()->isBranded(), Theme::instance()->versionSuffix());
    }
}

QString ConfigFile::currentUpdateChannel() const
{
    return brandedChoice(*this).currentUpdateChannel();
}

QString ConfigFile::defaultUpdateChannel() const
{
    return brandedChoice(*this).defaultUpdateChannel();
}

QStringList ConfigFile::validUpdateChannels() const
{
    return brandedChoice(*this).validUpdateChannels();
}

void ConfigFile::setUpdateChannel(const QString &channel)
{
    brandedChoice(*this).setUpdateChannel(channel);
}

QString ConfigFile::desktopEnterpriseChannel() const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    // A missing key yields the default channel's name and stores nothing, so only
    // hasDesktopEnterpriseChannel() tells an unset channel from a stored default.
    return settings.value(desktopEnterpriseChannelC, UpdateChannel::defaultUpdateChannel().toString()).toString();
}

bool ConfigFile::hasDesktopEnterpriseChannel() const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    return settings.contains(desktopEnterpriseChannelC);
}

void ConfigFile::setDesktopEnterpriseChannel(const QString &channel)
{
    QSettings settings(configFile(), QSettings::IniFormat);
    // The round trip through UpdateChannel stores the name that type gives the channel, not the
    // caller's raw text.
    settings.setValue(desktopEnterpriseChannelC, UpdateChannel::fromString(channel).toString());
}

bool ConfigFile::serverHasValidSubscription() const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    // Never stored reads the same as stored false.
    return settings.value(serverHasValidSubscriptionC, false).toBool();
}

void ConfigFile::setServerHasValidSubscription(bool valid)
{
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.setValue(serverHasValidSubscriptionC, valid);
}

} // namespace VRN
