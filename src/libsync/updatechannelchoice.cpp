/*
 * Works out the valid, default and current update channel from the branding, the subscription
 * state, the server's channel and the settings file. The valid list comes first: the default and
 * the current channel are checked against it, and so is a new choice before it is stored. No
 * result is cached here, so a changed subscription or setting counts from the next call.
 */
#include "updatechannelchoice.h"

#include "configfile.h"
#include "updatechannel.h"

#include <QLoggingCategory>
#include <QSettings>

namespace VRN {

Q_DECLARE_LOGGING_CATEGORY(lcConfigFile)

namespace {
    QStringList channelNames(const QList<UpdateChannel> &channels)
    {
        QStringList names;
        for (const auto &channel : channels) {
            names.append(channel.toString());
        }
        return names;
    }
}

// Keeps a reference to the config, which has to outlive this object.
UpdateChannelChoice::UpdateChannelChoice(const ConfigFile &config, bool branded, const QString &versionSuffix)
    : _config(config)
    , _branded(branded)
    , _versionSuffix(versionSuffix)
{
}

QStringList UpdateChannelChoice::validUpdateChannels() const
{
    if (_branded) {
        return { UpdateChannel::defaultUpdateChannel().toString() };
    }
    return channelNames(_config.serverHasValidSubscription() ? UpdateChannel::enterpriseUpdateChannelsList()
                                                             : UpdateChannel::defaultUpdateChannelList());
}

QString UpdateChannelChoice::defaultUpdateChannel() const
{
    const QString base = UpdateChannel::defaultUpdateChannel().toString();
    if (_branded) {
        qCInfo(lcConfigFile) << "Default update channel is" << base << "because branded clients only support the default channel.";
        return base;
    }

    const auto valid = validUpdateChannels();
    if (_config.serverHasValidSubscription()) {
        if (_config.hasDesktopEnterpriseChannel()) {
            const auto serverChannel = _config.desktopEnterpriseChannel();
            // With a subscription only stable and enterprise are valid, so a server channel of
            // "beta" is ignored and the build's suffix is tried next.
            if (valid.contains(serverChannel)) {
                qCInfo(lcConfigFile) << "Default update channel is" << serverChannel << "because it was provided by the server.";
                return serverChannel;
            }
            qCInfo(lcConfigFile) << "Ignoring invalid server-provided update channel" << serverChannel;
        } else {
            qCDebug(lcConfigFile) << "No desktop enterprise channel configured by server.";
        }
    }

    // A "daily" build defaults to daily without a subscription. With one, and no usable server
    // channel, daily is not in the list and stable is used.
    if (valid.contains(_versionSuffix)) {
        qCInfo(lcConfigFile) << "Default update channel is" << _versionSuffix << "because of the current client build.";
        return _versionSuffix;
    }

    qCInfo(lcConfigFile) << "Default update channel is" << base;
    return base;
}

QString UpdateChannelChoice::currentUpdateChannel() const
{
    if (_branded) {
        return UpdateChannel::defaultUpdateChannel().toString();
    }

    const auto valid = validUpdateChannels();
    const auto defaultChannel = defaultUpdateChannel();
    QSettings settings(_config.configFile(), QSettings::IniFormat);
    // An unknown stored name becomes "invalid" here, which is in no list of valid channels, so the
    // default replaces it below.
    auto channel = UpdateChannel::fromString(settings.value(QString::fromLatin1(ConfigFile::updateChannelC), defaultChannel).toString());
    if (!valid.contains(channel.toString())) {
        channel = UpdateChannel::fromString(defaultUpdateChannel());
    }

    if (_config.serverHasValidSubscription()) {
        // The server's channel can raise the choice but not lower it: stored stable with server
        // enterprise gives enterprise, and stored enterprise with server stable stays enterprise.
        channel = UpdateChannel::mostStable(channel, UpdateChannel::fromString(_config.desktopEnterpriseChannel()));
        if (!valid.contains(channel.toString())) {
            channel = UpdateChannel::fromString(defaultUpdateChannel());
        }
    }
    return channel.toString();
}

bool UpdateChannelChoice::setUpdateChannel(const QString &channel) const
{
    const auto valid = validUpdateChannels();
    if (!valid.contains(channel)) {
        qCWarning(lcConfigFile) << "Received invalid update channel:" << channel << "can only accept" << valid << ". Ignoring.";
        return false;
    }
    QSettings settings(_config.configFile(), QSettings::IniFormat);
    // Uses the file and key that currentUpdateChannel() reads, so the choice counts from its next
    // call.
    settings.setValue(QString::fromLatin1(ConfigFile::updateChannelC), channel);
    return true;
}

} // namespace VRN
