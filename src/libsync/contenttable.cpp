#include "contenttable.h"

#include "contentplan.h"

namespace VRN {

PlannedSteps decideContent(ContentPlan &)
{
    return {};
}

}
