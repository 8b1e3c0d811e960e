/*
 * Keeps an editor's id, name and two independent mime type lists; the add methods fill them, and a
 * lookup sees only what was added before it.
 */
#include "directeditor.h"

namespace VRN {

DirectEditor::DirectEditor(const QString &id, const QString &name, QObject *parent)
    : QObject(parent)
    , _id(id)
    , _name(name)
{
}

void DirectEditor::addMimetype(const QByteArray &mimeType)
{
    _mimeTypes.append(mimeType);
}

void DirectEditor::addOptionalMimetype(const QByteArray &mimeType)
{
    _optionalMimeTypes.append(mimeType);
}

bool DirectEditor::hasMimetype(const QMimeType &mimeType) const
{
    // An invalid QMimeType has an empty name, so it matches only if an empty entry was added.
    return _mimeTypes.contains(mimeType.name().toLatin1());
}

bool DirectEditor::hasOptionalMimetype(const QMimeType &mimeType) const
{
    return _optionalMimeTypes.contains(mimeType.name().toLatin1());
}

QString DirectEditor::id() const
{
    return _id;
}

QString DirectEditor::name() const
{
    return _name;
}

QList<QByteArray> DirectEditor::mimeTypes() const
{
    return _mimeTypes;
}

QList<QByteArray> DirectEditor::optionalMimeTypes() const
{
    return _optionalMimeTypes;
}

}
