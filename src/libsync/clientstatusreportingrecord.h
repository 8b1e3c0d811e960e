#pragma once

#include "clientstatusreportingstatus.h"

#include <QByteArray>
#include <QtGlobal>

namespace VRN {

// The count of one kind of client-side problem since the last accepted
// report, as the client-status store keeps it.
struct ClientStatusReportingRecord
{
    QByteArray _name;
    ClientStatusReportingStatus _status = static_cast<ClientStatusReportingStatus>(-1);
    quint64 _count = 1;
    // Milliseconds since the epoch, UTC.
    quint64 _lastOccurrence = 0;

    bool isValid() const { return static_cast<int>(_status) >= 0 && !_name.isEmpty() && _lastOccurrence > 0; }
};

}
