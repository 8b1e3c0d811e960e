#pragma once

#include "abstractnetworkjob.h"

#include <QImage>

namespace VRN {

// Downloads a user's avatar in a given size.
class QUILLMOORSYNC_EXPORT AvatarJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit AvatarJob(const AccountPtr &account, const QString &userId, int size, QObject *parent = nullptr);

    void start() override;

    // The image clipped to the circle inscribed in its width-by-width square.
    static QImage makeCircularAvatar(const QImage &baseAvatar);

signals:
    // A null image after any failure.
    void avatarPixmap(const QImage &image);

private slots:
    bool finished() override;

private:
    QUrl _avatarUrl;
};

}
