/*
 * Declares a list model that holds one file's identity, the actions offered for it and a single
 * response. QML sets the account and the file through writable properties, reads the actions as
 * rows through the roles, and starts one by passing its row to createRequest(). A reply enters as
 * JSON with a status code through processRequest(). The response belongs to the model as a whole,
 * not to a row, so there is one at a time.
 */
#pragma once

#include "app/accountstate.h"

#include <QAbstractListModel>
#include <QJsonDocument>
#include <QList>
#include <QMimeType>
#include <QPointer>

namespace VRN {


// The actions server apps declare for one file's type, for the file-actions
// window: built from the account's capabilities, run as OCS requests of the
// file's account, the reply shown as a response (a label and a link).
class FileActionsModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(VRN::AccountState *accountState READ accountState WRITE setAccountState NOTIFY accountStateChanged)
    Q_PROPERTY(QString localPath READ localPath WRITE setLocalPath NOTIFY fileChanged)
    Q_PROPERTY(QByteArray fileId READ fileId WRITE setFileId NOTIFY fileChanged)
    Q_PROPERTY(QString remoteItemPath READ remoteItemPath WRITE setRemoteItemPath NOTIFY fileChanged)
    Q_PROPERTY(QString fileIcon READ fileIcon NOTIFY fileChanged)
    Q_PROPERTY(QString responseLabel READ responseLabel WRITE setResponseLabel NOTIFY responseChanged)
    Q_PROPERTY(QString responseUrl READ responseUrl WRITE setResponseUrl NOTIFY responseChanged)

public:
    struct QueryItem
    {
        QString name;
        QByteArray value;
    };
    using QueryList = QList<QueryItem>;

    struct Response
    {
        QString label;
        QString url;
    };

    struct FileAction
    {
        QString icon;
        QString name;
        QString url;
        QString method;
        QueryList params;
    };

    enum DataRole {
        // Qt::UserRole is 256, so the roles run from 257 to 263 in this order. A role inserted in
        // the middle shifts the numbers of those after it.
        FileActionIconRole = Qt::UserRole + 1,
        FileActionNameRole,
        FileActionUrlRole,
        FileActionMethodRole,
        FileActionParamsRole,
        FileActionResponseLabelRole,
        FileActionResponseUrlRole,
    };
    Q_ENUM(DataRole)

    explicit FileActionsModel(QObject *parent = nullptr);

    // Registers the type for the file-actions window.
    static void registerQmlType();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    AccountState *accountState() const { return _accountState; }
    void setAccountState(AccountState *accountState);
    QString localPath() const { return _localPath; }
    void setLocalPath(const QString &localPath);
    QByteArray fileId() const { return _fileId; }
    void setFileId(const QByteArray &fileId);
    QString remoteItemPath() const { return _remoteItemPath; }
    void setRemoteItemPath(const QString &remoteItemPath);
    QString fileIcon() const { return _fileIcon; }
    QString responseLabel() const { return _response.label; }
    void setResponseLabel(const QString &label) { _response.label = label; }
    QString responseUrl() const { return _response.url; }
    void setResponseUrl(const QString &url) { _response.url = url; }

signals:
    void accountStateChanged();
    // Shared by localPath, fileId, remoteItemPath and fileIcon: one emission makes QML read all
    // four again.
    void fileChanged();
    void responseChanged();
    // No property names this as its NOTIFY signal, so bindings do not react to it; a listener has
    // to connect to it.
    void fileActionModelChanged();

public slots:
    void createRequest(int row);
    void processRequest(const QJsonDocument &json, int statusCode);

private:
    void setupFileProperties();
    void parseEndpoints();
    void setResponse(const Response &response);
    void clearActions();

    Response _response;
    QList<FileAction> _actions;
    // Becomes null by itself when the account state is destroyed, so accountState() can return
    // null at any later time.
    QPointer<AccountState> _accountState;
    QString _localPath;
    QByteArray _fileId;
    QString _remoteItemPath;
    QMimeType _mimeType;
    QString _relativePath;
    QString _accountUrl;
    QString _fileIcon;
};

}

// Stands outside the namespace because the macro specialises a global Qt template. It lets a
// QueryList travel inside the QVariant that data() returns.
Q_DECLARE_METATYPE(VRN::FileActionsModel::QueryList)
