#pragma once

#include <QString>

namespace VRN {

// Gives a form's widget or layout the object name that style sheets and
// tests address it by, and returns it.
template <typename T>
T *named(T *object, const char *name)
{
    object->setObjectName(QString::fromLatin1(name));
    return object;
}

}
