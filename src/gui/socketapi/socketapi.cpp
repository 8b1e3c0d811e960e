#include "socketapi.h"

namespace VRN {

SocketApi::SocketApi(QObject *parent)
    : QObject(parent)
{
}

}
