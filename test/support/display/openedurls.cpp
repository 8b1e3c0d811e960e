/*
 * While the object lives it is the QDesktopServices handler for each given scheme, so matching
 * openUrl calls land in open(), which appends them in call order.
 */
#include "openedurls.h"

#include <QDesktopServices>

namespace VRN::Test {

OpenedUrls::OpenedUrls(const QStringList &schemes)
    : _schemes(schemes)
{
    for (const auto &scheme : _schemes) {
        QDesktopServices::setUrlHandler(scheme, this, "open");
    }
}

OpenedUrls::~OpenedUrls()
{
    for (const auto &scheme : std::as_const(_schemes)) {
        QDesktopServices::unsetUrlHandler(scheme);
    }
}

void OpenedUrls::open(const QUrl &url)
{
    urls.append(url);
}

}
