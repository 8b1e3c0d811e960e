#pragma once

#include <QString>
#include <QUrl>

#include <limits>

namespace VRN {

// One row of the unified search list: a result, or the row that loads the
// next page of its provider.
struct SearchResultEntry
{
    enum Type : quint8 {
        Default,
        FetchMoreTrigger,
    };

    QString title;
    QString subline;
    QString providerId;
    QString providerName;
    bool isRounded = false;
    qint32 order = std::numeric_limits<qint32>::max();
    QUrl resourceUrl;
    QString darkIcons;
    QString lightIcons;
    bool darkIconsIsThumbnail = false;
    bool lightIconsIsThumbnail = false;
    Type type = Default;
};

// One search provider of the server, with the paging state of its last reply.
struct SearchProviderEntry
{
    QString id;
    QString name;
    qint32 cursor = -1;
    qint32 pageSize = -1;
    bool isPaginated = false;
    qint32 order = std::numeric_limits<qint32>::max();
};

}
