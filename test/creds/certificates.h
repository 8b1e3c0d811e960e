/*
 * Makes throwaway EC certificates with the openssl program and reads them back as Qt objects.
 * makeCertificate writes a key and a certificate under the given folder and returns their paths;
 * MadeCertificate loads the files on each call, so they have to exist as long as it is used. A
 * failed openssl run gives empty paths, which load as a null certificate and key.
 */
#pragma once

#include <QDir>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>

namespace VRN::Test {

// Certificates made by the openssl command line at test time.
struct MadeCertificate
{
    QString certificatePath;
    QString keyPath;
    QSslCertificate certificate() const
    {
        QFile file(certificatePath);
        return file.open(QIODevice::ReadOnly) ? QSslCertificate(&file, QSsl::Pem) : QSslCertificate();
    }
    QSslKey key() const
    {
        // The algorithm is fixed to EC to match the keys made below; an RSA file would load as a
        // null key.
        QFile file(keyPath);
        return file.open(QIODevice::ReadOnly) ? QSslKey(&file, QSsl::Ec, QSsl::Pem) : QSslKey();
    }
};

// Succeeds only on a normal exit with code 0 within 60 seconds; a program that cannot be started
// also gives false.
inline bool runOpenssl(const QString &folder, const QStringList &arguments)
{
    QProcess openssl;
    openssl.setWorkingDirectory(folder);
    openssl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    openssl.start(QStringLiteral("openssl"), arguments);
    return openssl.waitForFinished(60000) && openssl.exitStatus() == QProcess::NormalExit && openssl.exitCode() == 0;
}

// A self-signed certificate with an EC key for `subject` (such as
// "/CN=127.0.0.1/O=Test"). With `startDate` ("YYYYMMDDHHMMSSZ") it takes
// effect then, through `openssl ca`, which can back-date; `extensions` are
// -addext values.
inline MadeCertificate makeCertificate(const QString &folder, const QString &name, const QString &subject,
    const QStringList &extensions = {}, const QString &startDate = QString())
{
    MadeCertificate made { QDir(folder).filePath(name + QStringLiteral(".crt")), QDir(folder).filePath(name + QStringLiteral(".key")) };
    // -nodes leaves the key unencrypted, so openssl asks for no passphrase and key() can read the
    // file without one.
    QStringList common { QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
        QStringLiteral("-nodes"), QStringLiteral("-subj"), subject, QStringLiteral("-keyout"), made.keyPath };
    for (const auto &extension : extensions) {
        common << QStringLiteral("-addext") << extension;
    }
    if (startDate.isEmpty()) {
        if (!runOpenssl(folder, QStringList { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-out"), made.certificatePath } + common)) {
            return {};
        }
        return made;
    }
    const auto dir = QDir(folder).filePath(name + QStringLiteral(".ca"));
    QDir().mkpath(dir);
    // openssl ca expects its database file to exist, even when empty.
    QFile(QDir(dir).filePath(QStringLiteral("index.txt"))).open(QIODevice::WriteOnly);
    QFile serial(QDir(dir).filePath(QStringLiteral("serial")));
    serial.open(QIODevice::WriteOnly);
    serial.write("01\n");
    serial.close();
    QFile config(QDir(dir).filePath(QStringLiteral("ca.cnf")));
    config.open(QIODevice::WriteOnly);
    // The paths are relative, so openssl must run in this folder. copy_extensions carries the
    // -addext values from the request into the certificate.
    config.write("[ca]\ndefault_ca=d\n[d]\ndatabase=index.txt\nnew_certs_dir=.\nserial=serial\ndefault_md=sha256\n"
                 "policy=p\ncopy_extensions=copy\nunique_subject=no\npreserve=yes\n[p]\ncountryName=optional\n"
                 "organizationName=optional\norganizationalUnitName=optional\ncommonName=supplied\n");
    config.close();
    const auto request = QDir(dir).filePath(QStringLiteral("request.csr"));
    // The request step also writes the key that the second step signs with, so the order matters.
    // The end date counts 30 days from now, not from startDate.
    if (!runOpenssl(dir, QStringList { QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-out"), request } + common)
        || !runOpenssl(dir, { QStringLiteral("ca"), QStringLiteral("-selfsign"), QStringLiteral("-batch"), QStringLiteral("-notext"),
               QStringLiteral("-config"), QStringLiteral("ca.cnf"), QStringLiteral("-keyfile"), made.keyPath, QStringLiteral("-in"), request,
               QStringLiteral("-out"), made.certificatePath, QStringLiteral("-startdate"), startDate, QStringLiteral("-enddate"),
               QDateTime::currentDateTimeUtc().addDays(30).toString(QStringLiteral("yyyyMMddHHmmss'Z'")) })) {
        return {};
    }
    return made;
}

}
