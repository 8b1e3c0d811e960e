#pragma once

#include "quillmoorsynclib.h"

#include <QDate>
#include <QDateTime>

namespace VRN {

// The clock of the user-status picker; a subclass hands it another time.
class QUILLMOORSYNC_EXPORT DateTimeProvider
{
public:
    virtual ~DateTimeProvider();

    virtual QDateTime currentDateTime() const;
    virtual QDate currentDate() const;
};

}
