#include "contentplan.h"

namespace VRN {

int ContentPlan::add(const Content &content)
{
    const int index = int(_contents.size());
    _contents.append(content);
    if (!content.id.fileId.isEmpty()) {
        _byFileId.insert(content.id.fileId, index);
    }
    if (content.id.inode != 0) {
        _byInode.insert(content.id.inode, index);
    }
    if (!content.journalPath.isEmpty()) {
        _byJournalPath.insert(content.journalPath, index);
    }
    return index;
}

}

namespace VRN {

ContentPlan ContentPlan::build(const ContentObservations &, SyncJournalDb *, qint64)
{
    return {};
}

}
