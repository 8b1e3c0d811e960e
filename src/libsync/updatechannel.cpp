/*
 * Turns channel names into channels and back, and supplies the fixed channels, defaults and lists.
 * One name table feeds both directions, so the two cannot drift apart. The tables are built on
 * first use, which lets the constants below call fromString() during static initialisation.
 */
#include "updatechannel.h"

#include <QMap>

namespace {

const QMap<QString, UpdateChannel::ChannelName> &namesToChannels()
{
    static const QMap<QString, UpdateChannel::ChannelName> map = {
        { QStringLiteral("invalid"), UpdateChannel::ChannelName::Invalid },
        { QStringLiteral("daily"), UpdateChannel::ChannelName::Daily },
        { QStringLiteral("beta"), UpdateChannel::ChannelName::Beta },
        { QStringLiteral("stable"), UpdateChannel::ChannelName::Stable },
        { QStringLiteral("enterprise"), UpdateChannel::ChannelName::Enterprise },
    };
    return map;
}

const QMap<UpdateChannel::ChannelName, QString> &channelsToNames()
{
    // Built by inverting the other table. This needs each channel to have a single name there: of
    // two names for one channel, only the one later in key order would survive.
    static const QMap<UpdateChannel::ChannelName, QString> map = [] {
        QMap<UpdateChannel::ChannelName, QString> result;
        const auto &names = namesToChannels();
        for (auto it = names.cbegin(); it != names.cend(); ++it) {
            result.insert(it.value(), it.key());
        }
        return result;
    }();
    return map;
}

} // namespace

const UpdateChannel UpdateChannel::Invalid = UpdateChannel::fromString(QStringLiteral("invalid"));
const UpdateChannel UpdateChannel::Daily = UpdateChannel::fromString(QStringLiteral("daily"));
const UpdateChannel UpdateChannel::Beta = UpdateChannel::fromString(QStringLiteral("beta"));
const UpdateChannel UpdateChannel::Stable = UpdateChannel::fromString(QStringLiteral("stable"));
const UpdateChannel UpdateChannel::Enterprise = UpdateChannel::fromString(QStringLiteral("enterprise"));

UpdateChannel UpdateChannel::fromString(const QString &channelName)
{
    // The lookup is case-sensitive: "beta" gives Beta, while "Beta" or an unknown name gives
    // Invalid.
    return UpdateChannel(namesToChannels().value(channelName, ChannelName::Invalid));
}

QString UpdateChannel::toString() const
{
    return channelsToNames().value(_channelName);
}

std::strong_ordering UpdateChannel::operator<=>(const UpdateChannel &other) const
{
    return static_cast<quint32>(_channelName) <=> static_cast<quint32>(other._channelName);
}

UpdateChannel UpdateChannel::mostStable(const UpdateChannel &a, const UpdateChannel &b)
{
    // For Beta and Stable this compares 2 with 3 and gives Stable. Invalid is 0, so it loses to a
    // valid channel.
    return a < b ? b : a;
}

const UpdateChannel &UpdateChannel::defaultUpdateChannel()
{
    // Copies the constant on the first call, which therefore has to come after the constants above
    // are initialised.
    static const UpdateChannel channel = Stable;
    return channel;
}

const UpdateChannel &UpdateChannel::defaultEnterpriseChannel()
{
    static const UpdateChannel channel = Enterprise;
    return channel;
}

const QList<UpdateChannel> &UpdateChannel::defaultUpdateChannelList()
{
    static const QList<UpdateChannel> list = { Stable, Beta, Daily };
    return list;
}

const QList<UpdateChannel> &UpdateChannel::enterpriseUpdateChannelsList()
{
    static const QList<UpdateChannel> list = { Stable, Enterprise };
    return list;
}
