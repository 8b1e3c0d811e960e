#pragma once

#include "abstractnetworkjob.h"

namespace VRN {

// Marks a folder as encrypted on the server or removes the mark
// (PUT or DELETE encrypted/<id>).
class QUILLMOORSYNC_EXPORT SetEncryptionFlagApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    enum FlagAction {
        RemoveFlag = 0,
        SetFlag = 1,
    };
    Q_ENUM(FlagAction)

    SetEncryptionFlagApiJob(const AccountPtr &account, const QByteArray &fileId, FlagAction flagAction = SetFlag,
        QObject *parent = nullptr);

public slots:
    void start() override;

signals:
    void success(const QByteArray &fileId);
    void error(const QByteArray &fileId, int httpReturnCode, const QString &errorMessage);

protected:
    bool finished() override;

private:
    QByteArray _fileId;
    FlagAction _flagAction = SetFlag;
};

}
