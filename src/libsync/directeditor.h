#pragma once

#include "quillmoorsynclib.h"

#include <QByteArray>
#include <QList>
#include <QMimeType>
#include <QObject>
#include <QString>

namespace VRN {

// One web editor of the server and the mime types it opens.
class QUILLMOORSYNC_EXPORT DirectEditor : public QObject
{
    Q_OBJECT
public:
    DirectEditor(const QString &id, const QString &name, QObject *parent = nullptr);

    void addMimetype(const QByteArray &mimeType);
    void addOptionalMimetype(const QByteArray &mimeType);

    // Compares the type's canonical name exactly; aliases and parents do not count.
    bool hasMimetype(const QMimeType &mimeType) const;
    bool hasOptionalMimetype(const QMimeType &mimeType) const;

    QString id() const;
    QString name() const;
    QList<QByteArray> mimeTypes() const;
    QList<QByteArray> optionalMimeTypes() const;

private:
    QString _id;
    QString _name;
    QList<QByteArray> _mimeTypes;
    QList<QByteArray> _optionalMimeTypes;
};

}
