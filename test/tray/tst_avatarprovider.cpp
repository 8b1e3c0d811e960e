// The "avatars" image provider: every response finishes, with the account's
// avatar, a server user's avatar from the test server, a silhouette, or an
// empty image.

#include "../folders/folderfixture.h"
#include "guitestmain.h"
#include "tray/imageprovider.h"
#include "tray/usermodel.h"

#include <QQuickTextureFactory>
#include <QThread>
#include <QTimer>

#include <atomic>

using namespace VRN;

class TestAvatarProvider : public QObject
{
    Q_OBJECT

    Test::FolderFixture _fixture;
    AccountState *_state = nullptr;

    // The image a response ends with; null when it did not finish in time.
    static std::optional<QImage> resultOf(const QString &id, const QSize &size = QSize())
    {
        ImageProvider provider;
        std::unique_ptr<ImageResponse> response(static_cast<ImageResponse *>(provider.requestImageResponse(id, size)));
        QSignalSpy finished(response.get(), &QQuickImageResponse::finished);
        // Some forms finish inside the constructor, before anyone listens.
        if (!response->isFinished() && !finished.wait(15000)) {
            return std::nullopt;
        }
        const std::unique_ptr<QQuickTextureFactory> texture(response->textureFactory());
        return texture ? texture->image() : QImage();
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(_fixture.start(), qPrintable(_fixture.errorString()));
        emit AccountManager::instance()->accountListInitialized();
        _state = _fixture.connectedAccount(0);
        QVERIFY(_state);
        QCOMPARE(UserModel::instance()->rowCount(), 1);
    }

    void testFallbacks()
    {
        for (const auto &id : { QStringLiteral("fallbackWhite"), QStringLiteral("fallbackBlack") }) {
            const auto image = resultOf(id);
            QVERIFY(image);
            QCOMPARE(image->size(), QSize(128, 128));
            // A silhouette: some pixels drawn, the corners transparent.
            QCOMPARE(image->pixelColor(0, 0).alpha(), 0);
            bool drawn = false;
            for (int y = 0; y < image->height() && !drawn; ++y) {
                for (int x = 0; x < image->width() && !drawn; ++x) {
                    drawn = image->pixelColor(x, y).alpha() > 0;
                }
            }
            QVERIFY(drawn);
        }
    }

    void testAccountAvatar()
    {
        const auto id = _state->account()->id();
        QImage square(40, 40, QImage::Format_ARGB32);
        square.fill(Qt::red);
        _state->account()->setAvatar(square);
        const auto image = resultOf(id);
        QVERIFY(image);
        QCOMPARE(image->size(), QSize(40, 40));
        // Made circular: the corner is transparent, the middle red.
        QCOMPARE(image->pixelColor(0, 0).alpha(), 0);
        QCOMPARE(image->pixelColor(20, 20), QColor(Qt::red));

        // No avatar, no such account, a lower-case fallback name (read as
        // the number 0): each finishes at once with no image.
        _state->account()->setAvatar(QImage());
        for (const auto &other : { id, QStringLiteral("4711"), QStringLiteral("fallbackwhite") }) {
            const auto empty = resultOf(other);
            QVERIFY2(empty && empty->isNull(), qPrintable(other));
        }
    }

    void testServerUserAvatar_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QSize>("requested");
        QTest::addColumn<int>("width");
        QTest::newRow("requested width") << "bob" << QSize(100, 100) << 100;
        QTest::newRow("no size asked") << "bob" << QSize(0, 0) << 64;
        QTest::newRow("negative width") << "bob" << QSize(-1, 20) << 64;
        QTest::newRow("unknown server user") << "nobody" << QSize(32, 32) << 0;
    }

    void testServerUserAvatar()
    {
        QFETCH(QString, user);
        QFETCH(QSize, requested);
        QFETCH(int, width);
        const auto id = QStringLiteral("user-id=%1/local-account:%2").arg(user, _state->account()->displayName());
        const auto image = resultOf(id, requested);
        QVERIFY2(image, "the response never finished");
        QCOMPARE(image->width(), width);
        QCOMPARE(image->isNull(), width == 0);
    }

    // The engine makes and deletes responses on its loader thread while their
    // downloads end on the GUI thread: those that wait get their avatar,
    // those deleted on the way go quietly, whenever that happens.
    void testResponsesDeletedOnTheLoaderThread()
    {
        const auto id = QStringLiteral("user-id=bob/local-account:%1").arg(_state->account()->displayName());
        QThread loader;
        loader.start();
        QObject onLoader;
        onLoader.moveToThread(&loader);
        constexpr int rounds = 120;
        std::atomic<int> awaited { 0 };
        std::atomic<int> avatars { 0 };
        std::atomic<int> gone { 0 };
        for (int i = 0; i < rounds; ++i) {
            QMetaObject::invokeMethod(&onLoader, [&, i] {
                ImageProvider provider;
                auto response = static_cast<ImageResponse *>(provider.requestImageResponse(id, QSize(32, 32)));
                QObject::connect(response, &QObject::destroyed, [&gone] { ++gone; });
                if (i % 3 == 0) {
                    ++awaited;
                    QObject::connect(response, &QQuickImageResponse::finished, response, [response, &avatars] {
                        const std::unique_ptr<QQuickTextureFactory> texture(response->textureFactory());
                        avatars += texture && texture->image().width() == 32 ? 1 : 0;
                        response->deleteLater();
                    });
                } else if (i % 3 == 1) {
                    delete response;
                } else {
                    // Deleted while the download may be ending.
                    QTimer::singleShot(i % 11, response, &QObject::deleteLater);
                }
            });
        }
        QTRY_COMPARE_WITH_TIMEOUT(gone.load(), rounds, 30000);
        QCOMPARE(avatars.load(), awaited.load());
        loader.quit();
        QVERIFY(loader.wait(10000));
    }

    void testUnknownLocalAccountStillFinishes()
    {
        const auto image = resultOf(QStringLiteral("user-id=bob/local-account:nobody@nowhere"));
        QVERIFY2(image, "the response never finished");
        QVERIFY(image->isNull());
    }
};

QUILLMOOR_GUI_TEST_MAIN(TestAvatarProvider)
#include "tst_avatarprovider.moc"
