#include "shellextensionsserver.h"

namespace VRN {

ShellExtensionsServer::ShellExtensionsServer(QObject *parent)
    : QObject(parent)
{
}

}
