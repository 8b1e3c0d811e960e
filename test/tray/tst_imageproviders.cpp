// The images of the tray windows: theme icons recoloured by the SVG
// provider, and the asynchronous tray images that try resource, file and
// server candidates in turn, fetching server images with the account's
// credentials from the account's own server only.

#include "../folders/folderfixture.h"
#include "guitestmain.h"
#include "tray/desktopnotificationtext.h"
#include "tray/iconutils.h"
#include "tray/svgimageprovider.h"
#include "tray/trayimageprovider.h"

#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>

using namespace VRN;
using VRN::Test::TestServer;

class TestImageProviders : public QObject
{
    Q_OBJECT

    Test::FolderFixture _fixture;
    AccountState *_account = nullptr;

    QString serverUrl() const { return _account->account()->url().toString(); }

    // The finished image of a tray image id.
    static QImage trayImage(const QString &id, const QSize &size)
    {
        TrayImageProvider provider;
        std::unique_ptr<QQuickImageResponse> response(provider.requestImageResponse(id, size));
        QSignalSpy finished(response.get(), &QQuickImageResponse::finished);
        if (!finished.wait(60000)) {
            return QImage(1, 1, QImage::Format_Mono);
        }
        QTest::qWait(50);
        if (finished.size() != 1) {
            return QImage(2, 2, QImage::Format_Mono);
        }
        return static_cast<AsyncImageResponse *>(response.get())->image();
    }

    static int requestsTo(TestServer &server, const QString &pathPart, int since = 0)
    {
        int count = 0;
        for (const auto &entry : server.requestLog(since)) {
            count += entry.toObject().value(QStringLiteral("path")).toString().contains(pathPart);
        }
        return count;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(_fixture.start(), qPrintable(_fixture.errorString()));
        _account = _fixture.connectedAccount();
        QVERIFY(_account);
    }

    void cleanupTestCase() { _fixture.clear(); }

    void testSvgProvider_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QSize>("requested");
        QTest::addColumn<QSize>("size"); // invalid: no image
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<bool>("centreDrawn");
        QTest::newRow("black by default") << "add.svg" << QSize() << QSize(64, 64) << QColor(Qt::black) << true;
        QTest::newRow("colour") << "add.svg/#ff0000" << QSize(32, 32) << QSize(32, 32) << QColor(Qt::red) << true;
        QTest::newRow("named colour, trailing parts") << "add.svg/white/x" << QSize(16, 16) << QSize(16, 16) << QColor(Qt::white) << true;
        QTest::newRow("zero width uses the svg's size") << "add.svg/#00ff00" << QSize(0, 16) << QSize(16, 16) << QColor(Qt::green) << true;
        QTest::newRow("only in white folder, recoloured") << "state-ok.svg/#0000ff" << QSize(20, 20) << QSize(20, 20) << QColor(Qt::blue)
                                                         << false;
        QTest::newRow("bad colour") << "add.svg/notacolour" << QSize(16, 16) << QSize() << QColor() << false;
        QTest::newRow("folder taken as file name") << "black/add.svg" << QSize(16, 16) << QSize() << QColor() << false;
        QTest::newRow("empty") << "/" << QSize(16, 16) << QSize() << QColor() << false;
        QTest::newRow("missing icon") << "no-such-icon.svg" << QSize(16, 16) << QSize() << QColor() << false;
    }

    void testSvgProvider()
    {
        QFETCH(QString, id);
        QFETCH(QSize, requested);
        QFETCH(QSize, size);
        QFETCH(QColor, colour);
        QFETCH(bool, centreDrawn);
        Ui::SvgImageProvider provider;
        QSize reported;
        const auto image = provider.requestImage(id, &reported, requested);
        QCOMPARE(image.isNull(), !size.isValid());
        if (image.isNull()) {
            return;
        }
        QCOMPARE(image.size(), size);
        if (centreDrawn) {
            QCOMPARE(image.pixelColor(image.width() / 2, image.height() / 2).alpha(), 255);
        }
        // Every pixel drawn in full carries the one colour; only coverage
        // varies at the edges. Some are drawn in full.
        int opaque = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const auto pixel = image.pixelColor(x, y);
                if (pixel.alpha() == 255) {
                    ++opaque;
                    QCOMPARE(pixel.rgb(), colour.rgb());
                }
            }
        }
        QVERIFY(opaque > 0);
    }

    // Exactly black or white takes the ready-made variant as it is.
    void testReadyMadeVariant()
    {
        QColor halfBlack(0, 0, 0, 128);
        const auto image = Ui::IconUtils::createSvgImageWithCustomColor(QStringLiteral("add.svg"), halfBlack, nullptr, QSize(32, 32));
        QVERIFY(!image.isNull());
        QCOMPARE(image.pixelColor(16, 16).alpha(), 255);
        const auto painted = Ui::IconUtils::drawSvgWithCustomFillColor(QStringLiteral(":/client/theme/add.svg"), halfBlack, nullptr, QSize(32, 32));
        QCOMPARE(painted.pixelColor(16, 16).alpha(), 128);
    }

    void testTrayImages_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("image");
        QTest::newRow("empty") << "" << QSize(16, 16) << false;
        QTest::newRow("only separators") << ";;;" << QSize(16, 16) << false;
        QTest::newRow("resource, colour ignored") << ":/client/theme/add.svg/white" << QSize(16, 16) << true;
        QTest::newRow("file icon") << QStringLiteral(":/fileicon") + QCoreApplication::applicationFilePath() << QSize(16, 16) << true;
        QTest::newRow("no scheme") << "127.0.0.1/x.png" << QSize(16, 16) << false;
    }

    void testTrayImages()
    {
        QFETCH(QString, id);
        QFETCH(QSize, size);
        QFETCH(bool, image);
        const auto result = trayImage(id, size);
        QCOMPARE(!result.isNull(), image);
        if (image) {
            QCOMPARE(result.size(), size);
        }
    }

    // A server SVG comes with the account's credentials, drawn at the size
    // asked for and recoloured; a raster image is scaled.
    void testServerImages()
    {
        const auto since = _fixture.server().requestLog().size();
        const auto svg = trayImage(serverUrl() + QStringLiteral("/apps/textextract/img/app-dark.svg/white"), QSize(32, 32));
        QCOMPARE(svg.size(), QSize(32, 32));
        QCOMPARE(svg.pixelColor(16, 16), QColor(Qt::white));
        QJsonArray log;
        for (const auto &entry : _fixture.server().requestLog(since)) {
            if (entry.toObject().value(QStringLiteral("path")).toString().contains(QLatin1String("app-dark"))) {
                log.append(entry);
            }
        }
        QCOMPARE(log.size(), 1);
        QCOMPARE(log.first().toObject().value(QStringLiteral("request_headers")).toObject().value(QStringLiteral("Authorization")).toString(),
            QStringLiteral("Basic [redacted]"));

        QVERIFY(trayImage(serverUrl() + QStringLiteral("/apps/textextract/img/app-dark.svg"), QSize()).isNull());
        const auto png = trayImage(serverUrl() + QStringLiteral("/index.php/avatar/alice/64"), QSize(8, 8));
        QCOMPARE(png.size(), QSize(8, 8));
    }

    // An answer that is no image moves on to the next candidate: "[]", a
    // missing thumbnail's error page, a page that is not a picture.
    void testFallbackCandidate_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::newRow("empty list") << 200 << "[]";
        QTest::newRow("missing thumbnail") << 404 << "<html><body>Not found</body></html>";
        QTest::newRow("not a picture") << 200 << "<html><body>Preview unavailable</body></html>";
    }

    void testFallbackCandidate()
    {
        QFETCH(int, status);
        QFETCH(QString, body);
        QVERIFY(_fixture.server().clearFaults());
        QVERIFY(_fixture.server().addFault({ { QStringLiteral("path"), QStringLiteral("app-dark\\.svg$") }, { QStringLiteral("status"), status },
                    { QStringLiteral("body"), body } })
            >= 0);
        const auto image = trayImage(serverUrl() + QStringLiteral("/apps/textextract/img/app-dark.svg;:/client/theme/add.svg"), QSize(16, 16));
        QVERIFY(!image.isNull());
        QCOMPARE(image.pixelColor(8, 8).rgb(), QColor(Qt::black).rgb());
        QVERIFY(_fixture.server().clearFaults());
    }

    // An image URL that starts with the account's URL as text but leads to
    // another server gets no request, and its fallback is not tried.
    void testOtherServersGetNoCredentials()
    {
        TestServer other;
        QVERIFY2(other.start(), qPrintable(other.errorString()));
        auto base = serverUrl();
        if (base.endsWith(QLatin1Char('/'))) {
            base.chop(1);
        }
        const auto id = base + QStringLiteral("@127.0.0.1:%1/apps/textextract/img/app-dark.svg;:/client/theme/add.svg").arg(other.port());
        const auto since = _fixture.server().requestLog().size();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^No account for the image at")));
        QVERIFY(trayImage(id, QSize(16, 16)).isNull());
        QCOMPARE(requestsTo(other, QStringLiteral("app-dark")), 0);
        QCOMPARE(requestsTo(_fixture.server(), QStringLiteral("app-dark"), since), 0);
    }

    // A server image without end is read up to the cap of an image and
    // gives no picture.
    void testEndlessServerImage()
    {
        QVERIFY(_fixture.server().addFault({ { QStringLiteral("path"), QStringLiteral("app-dark\\.svg$") }, { QStringLiteral("endless"), true } }) >= 0);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Stopping a reply larger than")));
        QVERIFY(trayImage(serverUrl() + QStringLiteral("/apps/textextract/img/app-dark.svg"), QSize(16, 16)).isNull());
        QVERIFY(_fixture.server().clearFaults());
    }

    // A body for a service that reads markup shows, read as markup, what
    // was written (line breaks aside, which markup folds); every other
    // shower gets the words themselves. What the services and the balloon
    // really show is checked through the program and the tray window.
    void testDesktopNotificationBodies()
    {
        const auto chat = QStringLiteral("<b>Tom</b> & <img src=\"file:///etc/hostname\"> <a href=\"https://x\">y</a>\nline");
        const auto markup = DesktopNotificationText::body(chat, DesktopNotificationText::BodyFormat::Markup);
        QVERIFY(!markup.contains(QLatin1Char('<')));
        QTextDocument shown;
        shown.setHtml(markup);
        QCOMPARE(shown.toPlainText(), QString(chat).replace(QLatin1Char('\n'), QLatin1Char(' ')));
        QCOMPARE(DesktopNotificationText::body(chat, DesktopNotificationText::BodyFormat::PlainText), chat);
    }
};

QUILLMOOR_GUI_TEST_MAIN(TestImageProviders)
#include "tst_imageproviders.moc"
