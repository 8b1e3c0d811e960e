#pragma once

#include "dorvlib.h"

#include <QByteArray>
#include <QMetaType>

namespace VRN {

// The base of a conflict copy or a case-clash copy.
class DORV_EXPORT ConflictRecord
{
public:
    // Path of the copy, relative to the sync folder, UTF-8.
    QByteArray _path;
    QByteArray _baseFileId;
    // -1 when unknown.
    qint64 _baseModtime = -1;
    QByteArray _baseEtag;
    // Path of the base file when the copy was made.
    QByteArray _initialBasePath;

    bool isValid() const { return !_path.isEmpty(); }
};

}

Q_DECLARE_METATYPE(VRN::ConflictRecord)
