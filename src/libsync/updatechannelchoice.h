#pragma once

#include "quillmoorsynclib.h"

#include <QString>
#include <QStringList>

namespace VRN {

class ConfigFile;

// Decides which update channel the updater follows and which channels the
// user may pick, from the branding, the user's choice in the settings file,
// the server's subscription state and the channel the server names.
// ConfigFile answers its update-channel questions through this class with
// the build's branding.
class QUILLMOORSYNC_EXPORT UpdateChannelChoice
{
public:
    UpdateChannelChoice(const ConfigFile &config, bool branded, const QString &versionSuffix);

    QStringList validUpdateChannels() const;
    QString defaultUpdateChannel() const;
    QString currentUpdateChannel() const;
    // False, with a warning, when the channel is not one of the valid ones.
    bool setUpdateChannel(const QString &channel) const;

private:
    const ConfigFile &_config;
    bool _branded;
    QString _versionSuffix;
};

} // namespace VRN
