#pragma once

#include "activity/activity.h"

namespace VRN {

// Text helpers behind the derived display data of an activity.

// The trimmed text's file-name part, or the trimmed text when it has none.
QString shortDisplayName(const QString &text);
QString richParameterDisplayName(const Activity::RichSubjectParameter &parameter);
// Parameters with a display name, in key order.
QList<RichParameterCandidate> richParameterCandidates(const QVariantMap &parameters);
// The first candidate of the first wanted type that has one.
RichParameterCandidate firstCandidateOfTypes(const QList<RichParameterCandidate> &candidates, const QStringList &types);
QString collapseWhitespace(const QString &text);
QVariantMap menuEntry(const QString &label, const QString &actionType, int actionIndex, const QByteArray &verb);

}
