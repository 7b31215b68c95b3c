#include "chatmediaserver.h"
#include "linksecurity.h"
#include "logcapture.h"
#include "qvnjsfilemanager.h"
#include "testcertificate.h"
#include "testmain.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>

Q_DECLARE_METATYPE(ChatMediaServer::Reply)

// Attachment uploads against the chat media server fixture.
namespace {

const QString Bearer = QStringLiteral("marker-bearer-7731");
const QString Failure = QStringLiteral("{\"message\":\"Failed to upload file\"}");

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

} // namespace

class TestQvNjsFileManager : public QObject {
    Q_OBJECT
private slots:
    void init();
    void answers_data();
    void answers();
    void requestCarriesTenantBearerAndWholePath();
    void unreadableFileGivesNoAnswer();
    void serverCertificateIsVerified();
};

void TestQvNjsFileManager::init()
{
    chat::LinkSecurity::setCaFile(QString());
}

void TestQvNjsFileManager::answers_data()
{
    QTest::addColumn<ChatMediaServer::Reply>("reply");
    QTest::addColumn<bool>("passedOn");
    const QByteArray json = "{\"file_info\":{},\"file_private_path\":\"p\",\"file_public_path\":\"q\"}";
    QTest::newRow("json with charset") << ChatMediaServer::Reply{200, "application/json; charset=utf-8", json, false} << true;
    QTest::newRow("json") << ChatMediaServer::Reply{201, "application/json", json, false} << true;
    QTest::newRow("json type in upper case") << ChatMediaServer::Reply{200, "Application/JSON", json, false} << false;
    QTest::newRow("plain text") << ChatMediaServer::Reply{200, "text/plain", "stored", false} << false;
    QTest::newRow("500 with json") << ChatMediaServer::Reply{500, "application/json", "{\"error\":1}", false} << false;
    QTest::newRow("404 with json") << ChatMediaServer::Reply{404, "application/json", json, false} << false;
    QTest::newRow("dropped connection") << ChatMediaServer::Reply{200, "application/json", json, true} << false;
    const QByteArray huge = "{\"file_info\":{},\"padding\":\"" + QByteArray(2 << 20, 'p') + "\"}";
    QTest::newRow("2 MiB of json") << ChatMediaServer::Reply{200, "application/json", huge, false} << false;
}

void TestQvNjsFileManager::answers()
{
    QFETCH(ChatMediaServer::Reply, reply);
    QFETCH(bool, passedOn);
    QTemporaryDir dir;
    ChatMediaServer server;
    // The network layer sends a request again once when its connection was cut.
    server.script({reply, reply});
    QVERIFY(server.start());
    QvNjsFileManager uploader;
    QSignalSpy status(&uploader, &QvNjsFileManager::uploadStatus);
    uploader.uploadFile(QUrl::fromLocalFile(writeFile(dir, QStringLiteral("a.txt"), "abc")).toString(),
                        QStringLiteral("acme"), Bearer, server.uploadUrl().toString());
    QVERIFY(status.wait(5000));
    QCOMPARE(status.first().first().toString(), passedOn ? QString::fromUtf8(reply.body) : Failure);
    QTest::qWait(50);
    QCOMPARE(status.size(), 1);
}

void TestQvNjsFileManager::requestCarriesTenantBearerAndWholePath()
{
    LogCapture log;
    QTemporaryDir dir;
    ChatMediaServer server;
    QVERIFY(server.start());
    QvNjsFileManager uploader;
    QSignalSpy status(&uploader, &QvNjsFileManager::uploadStatus);
    QByteArray bytes(200000, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7);
    const QString odd = writeFile(dir, QStringLiteral("re\"port\\1.pdf"), bytes);
    const QString plain = writeFile(dir, QStringLiteral("notes.txt"), "hello");
    uploader.uploadFile(QUrl::fromLocalFile(odd).toString(), QStringLiteral("acme"), Bearer, server.uploadUrl().toString());
    uploader.uploadFile(QUrl::fromLocalFile(plain).toString(), QStringLiteral("acme"), Bearer,
                        server.uploadUrl().toString());
    QTRY_COMPARE(status.size(), 2);
    QVERIFY(server.waitForUploads(2));

    QList<QString> names;
    for (const ChatMediaServer::Upload &upload : server.uploads()) {
        QCOMPARE(upload.tenant, QStringLiteral("acme"));
        QCOMPARE(upload.bearer, Bearer);
        QVERIFY(upload.contentDisposition.startsWith("form-data; name=\"file\"; filename=\""));
        names << upload.fileName;
        QCOMPARE(upload.bytes, upload.fileName == odd ? bytes : QByteArray("hello"));
    }
    // The whole local path goes in, with its quote and backslash escaped.
    QVERIFY(names.contains(odd));
    QVERIFY(names.contains(plain));
    QVERIFY(!log.contains(Bearer));
}

void TestQvNjsFileManager::unreadableFileGivesNoAnswer()
{
    QTemporaryDir dir;
    ChatMediaServer server;
    QVERIFY(server.start());
    QvNjsFileManager uploader;
    QSignalSpy status(&uploader, &QvNjsFileManager::uploadStatus);
    const QString path = writeFile(dir, QStringLiteral("gone.txt"), "x");
    QFile::remove(path);
    uploader.uploadFile(QUrl::fromLocalFile(path).toString(), QStringLiteral("acme"), Bearer, server.uploadUrl().toString());
    QTest::qWait(300);
    QCOMPARE(status.size(), 0);
    QCOMPARE(server.uploads().size(), 0);
}

void TestQvNjsFileManager::serverCertificateIsVerified()
{
    QTemporaryDir dir;
    TestCertificate certificate;
    ChatMediaServer server;
    QVERIFY(server.useTls(certificate.certificateFile(), certificate.keyFile()));
    QVERIFY(server.start());
    const QString file = QUrl::fromLocalFile(writeFile(dir, QStringLiteral("a.txt"), "abc")).toString();

    QvNjsFileManager uploader;
    QSignalSpy status(&uploader, &QvNjsFileManager::uploadStatus);
    uploader.uploadFile(file, QStringLiteral("acme"), Bearer, server.uploadUrl().toString());
    QVERIFY(status.wait(5000));
    QCOMPARE(status.takeFirst().first().toString(), Failure);
    QCOMPARE(server.uploads().size(), 0);

    chat::LinkSecurity::setCaFile(certificate.certificateFile());
    QvNjsFileManager trusting;
    QSignalSpy trusted(&trusting, &QvNjsFileManager::uploadStatus);
    trusting.uploadFile(file, QStringLiteral("acme"), Bearer, server.uploadUrl().toString());
    QVERIFY(trusted.wait(5000));
    QVERIFY(trusted.first().first().toString().contains(QStringLiteral("file_info")));
    QCOMPARE(server.uploads().size(), 1);
}

VEXTO_TEST_GUILESS_MAIN(TestQvNjsFileManager)
#include "tst_qvnjsfilemanager.moc"
