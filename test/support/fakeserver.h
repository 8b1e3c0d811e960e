#pragma once

#include "fakenetwork.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QNetworkAccessManager>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace VRN::Test {

// One file or folder of a FakeServer's tree.
struct FakeServerItem
{
    QString name;
    bool isDirectory = false;
    qint64 size = 0;
    char contentChar = 'x'; // a file's content is `size` times this character
    qint64 modtime = 1700000000; // seconds since the epoch
    QByteArray etag;
    QByteArray fileId; // numeric
    QString permissions; // empty: the default letters
    QByteArray checksums; // "SHA1:... MD5:..."; empty: none reported
    bool isEncrypted = false;
    bool omitSize = false; // report no getcontentlength (incomplete data)
    QMap<QString, FakeServerItem> children;

    QByteArray content() const { return QByteArray(size, contentChar); }
};

// An in-memory WebDAV server tree behind a network access manager, for fast
// discovery and propagation tests. Answers PROPFIND (depth 0 and 1, "hf:"
// and "bm:" properties), GET, PUT, MKCOL, MOVE and DELETE below its WebDAV
// root; every change gives the item and all folders above it new ETags.
// Errors are injected per request; every request is logged.
class FakeServer : public QNetworkAccessManager
{
    Q_OBJECT
public:
    struct LoggedRequest
    {
        QByteArray verb;
        QString path; // relative to the WebDAV root, no leading "/"
        QByteArray depth;
    };
    using ErrorHook = std::function<std::optional<FakeResponse>(const QByteArray &verb, const QString &path)>;

    // `davPath` is the URL path of the WebDAV root, e.g. "/remote.php/dav/files/alice/".
    explicit FakeServer(const QString &davPath = QStringLiteral("/remote.php/dav/files/alice/"), QObject *parent = nullptr);

    // Tree edits (paths relative to the root, "/" between parts).
    void mkdir(const QString &path);
    void insert(const QString &path, qint64 size = 64, char contentChar = 'x', qint64 modtime = 1700000000);
    void setContents(const QString &path, qint64 size, char contentChar, std::optional<qint64> modtime = std::nullopt);
    void setModtime(const QString &path, qint64 modtime);
    void remove(const QString &path);
    void rename(const QString &from, const QString &to);
    void setPermissions(const QString &path, const QString &permissions);
    void setChecksums(const QString &path, const QByteArray &checksums);
    void setEncrypted(const QString &path, bool encrypted);
    void setOmitSize(const QString &path, bool omit);
    // A new ETag for the item and its parents, content unchanged.
    void touchEtag(const QString &path);

    FakeServerItem *find(const QString &path);
    const FakeServerItem *find(const QString &path) const;
    FakeServerItem &root() { return _root; }
    // Every path of the tree, folders included, sorted.
    QStringList paths() const;

    // Returns a response to send instead of the normal answer, or nothing.
    void setErrorHook(ErrorHook hook) { _errorHook = std::move(hook); }
    // The answer of one verb on one path (exact) becomes `status`.
    void addError(const QByteArray &verb, const QString &path, int status);
    void clearErrors();

    QList<LoggedRequest> requests() const { return _requests; }
    void clearRequests() { _requests.clear(); }
    int countRequests(const QByteArray &verb) const;

    QString davPath() const { return _davPath; }
    QByteArray dataFingerprint;
    qint64 quotaAvailable = -3;

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override;

private:
    FakeResponse handle(const QByteArray &verb, const QString &path, const QNetworkRequest &request, const QByteArray &body);
    FakeResponse propfind(const QString &path, const QByteArray &depth);
    QByteArray propfindEntry(const QString &path, const FakeServerItem &item, bool isRoot) const;
    FakeServerItem *parentOf(const QString &path, QString *name);
    void bumpEtags(const QString &path);
    QByteArray nextEtag();
    QByteArray nextFileId();

    QString _davPath;
    FakeServerItem _root;
    ErrorHook _errorHook;
    QMap<QPair<QByteArray, QString>, int> _errors;
    QList<LoggedRequest> _requests;
    quint64 _counter = 0;
};

}
