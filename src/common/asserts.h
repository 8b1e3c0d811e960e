/*
 * Provides three condition checks that report through Qt's logging with the condition's text, file
 * and line. Each evaluates its condition exactly once, also in release builds, so a condition with
 * side effects keeps them.
 */
#pragma once

#include <QLoggingCategory>
#include <QtGlobal>

// Assertions stay in every build. A failed ASSERT logs a critical message
// and carries on; a failed ENFORCE logs and aborts.

#define VRN_ASSERT_MESSAGE(cond, file, line) \
    qCritical("ASSERT: \"%s\" in file %s, line %d", cond, file, line)

// The do/while (false) shell makes the macro a single statement, so it can stand in an if/else
// without braces.
#define ASSERT(cond)                                             \
    do {                                                         \
        if (Q_UNLIKELY(!(cond))) {                               \
            VRN_ASSERT_MESSAGE(#cond, __FILE__, __LINE__);       \
        }                                                        \
    } while (false)

// The message expression is evaluated only on failure, and must be something a QString can be
// built from.
#define ASSERT_X(cond, message)                                                       \
    do {                                                                              \
        if (Q_UNLIKELY(!(cond))) {                                                    \
            qCritical("ASSERT: \"%s\" in file %s, line %d with message: %s", #cond,   \
                __FILE__, __LINE__, qUtf8Printable(QString(message)));                \
        }                                                                             \
    } while (false)

// The message is optional: ENFORCE(x) leaves QString() empty and still compiles.
#define ENFORCE(cond, ...)                                                        \
    do {                                                                          \
        if (Q_UNLIKELY(!(cond))) {                                                \
            qFatal("ENFORCE: \"%s\" in file %s, line %d %s", #cond, __FILE__,     \
                __LINE__, qUtf8Printable(QString(__VA_ARGS__)));                  \
        }                                                                         \
    } while (false)
