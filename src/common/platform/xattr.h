#pragma once

#include <QByteArray>
#include <QString>

namespace VRN::Platform::ExtendedAttributes {

// User extended attributes of a path itself (a final symbolic link is not
// followed). Errors go to SystemError::lastError().

// The value; `found` tells a missing attribute from an empty one. A missing
// attribute is not an error.
QByteArray read(const QString &path, const char *name, bool *found, bool *ok);

// Writes the value, or removes the attribute for a null value. The owner of a
// file may change them even while the file has no write permission.
bool write(const QString &path, const char *name, const QByteArray &value);

}
