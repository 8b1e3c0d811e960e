#pragma once

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

namespace VRN::Test {

// The desktop's opener as a test stand-in: while it lives, what the
// program hands to QDesktopServices::openUrl for `schemes` is recorded
// instead of opened.
class OpenedUrls : public QObject
{
    Q_OBJECT
public:
    explicit OpenedUrls(const QStringList &schemes = { QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("file") });
    ~OpenedUrls() override;
    Q_DISABLE_COPY_MOVE(OpenedUrls)

    QList<QUrl> urls;

public slots:
    void open(const QUrl &url);

private:
    QStringList _schemes;
};

}
