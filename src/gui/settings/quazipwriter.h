/*
 * Declares an archive writer that holds one archive and the text of its latest failure.
 */
#pragma once

#include "zipwriter.h"

#include <memory>

class QuaZip;

namespace VRN {

// The ZIP writer on QuaZip, with deflated entries and UTF-8 names.
class QuaZipWriter : public ZipWriter
{
public:
    QuaZipWriter();
    ~QuaZipWriter() override;
    Q_DISABLE_COPY_MOVE(QuaZipWriter)

    bool open(QIODevice *device) override;
    bool addFile(const QString &entryName, const QString &localPath) override;
    bool addData(const QString &entryName, const QByteArray &data) override;
    bool close() override;
    QString errorString() const override { return _error; }

private:
    bool fail(const QString &error);

    // QuaZip is incomplete here, so the destructor has to stay in the source file, where the full
    // type is known.
    std::unique_ptr<QuaZip> _zip;
    QString _error;
};

}
