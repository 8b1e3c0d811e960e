#pragma once

#include "result.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>

namespace VRN {

// An HTTP status code (0 when no answer arrived) with its message.
struct HttpError
{
    int code = 0;
    QString message;
};

template <typename T>
using HttpResult = Result<T, HttpError>;

}

Q_DECLARE_METATYPE(VRN::HttpResult<QByteArray>)
