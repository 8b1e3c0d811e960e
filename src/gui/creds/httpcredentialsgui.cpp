#include "httpcredentialsgui.h"

#include <QTimer>

namespace VRN {

void HttpCredentialsGui::askFromUser()
{
    QTimer::singleShot(0, this, [this] { emit asked(); });
}

}
