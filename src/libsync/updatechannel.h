/*
 * Wraps a channel name as a value that can be compared, converted to and from text and picked from
 * fixed lists. Text that names no channel becomes Invalid, so callers test isValid() instead of
 * handling an error.
 */
#pragma once

#include "quillmoorsynclib.h"

#include <QList>
#include <QString>

#include <compare>

// A release channel of the updater, ordered from the least to the most
// stable.
class QUILLMOORSYNC_EXPORT UpdateChannel
{
public:
    // The numbers are the stability order that the comparison uses, so a new channel needs a value
    // that fits its rank.
    enum class ChannelName : qint32 {
        Invalid = 0,
        Daily = 1,
        Beta = 2,
        Stable = 3,
        Enterprise = 4,
    };

    static const UpdateChannel Invalid;
    static const UpdateChannel Daily;
    static const UpdateChannel Beta;
    static const UpdateChannel Stable;
    static const UpdateChannel Enterprise;

    static UpdateChannel fromString(const QString &channelName);
    QString toString() const;
    ChannelName channelName() const { return _channelName; }
    bool isValid() const { return _channelName != ChannelName::Invalid; }

    std::strong_ordering operator<=>(const UpdateChannel &other) const;
    // Written out because a hand-written <=> does not bring == with it.
    bool operator==(const UpdateChannel &other) const { return _channelName == other._channelName; }

    static UpdateChannel mostStable(const UpdateChannel &a, const UpdateChannel &b);

    static const UpdateChannel &defaultUpdateChannel();
    static const UpdateChannel &defaultEnterpriseChannel();
    static const QList<UpdateChannel> &defaultUpdateChannelList();
    static const QList<UpdateChannel> &enterpriseUpdateChannelsList();

private:
    explicit UpdateChannel(ChannelName name)
        : _channelName(name)
    {
    }

    ChannelName _channelName = ChannelName::Invalid;
};
