/*
 * Checks the secret-token encrypter against the key and IV held by the DataStore singleton. A
 * missing or malformed key gives an empty token and a critical message. Token lengths follow from
 * 16-byte cipher blocks written as base64, and a token decrypts back with the openssl tool. Slots
 * run in declaration order, so the first case must run first: it creates the store, keeps it in
 * m_store and reloads the real keys that the later cases use.
 */
#include "datastore.h"
#include "encrypter.h"
#include "protocol/appidentity.h"
#include "testmain.h"

#include <QDateTime>
#include <QProcess>

namespace {

// Decrypts a token the way a local page would, with the openssl tool.
QByteArray opensslDecrypt(const QString &token, const QByteArray &key, const QByteArray &iv)
{
    // openssl reads the token as single-line base64 (-a -A) and takes the first 32 key bytes and
    // first 16 IV bytes as hex. It writes the plain text to stdout; if the tool is absent or
    // fails, the output is empty and the comparison fails.
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("enc"), QStringLiteral("-d"), QStringLiteral("-aes-256-cbc"), QStringLiteral("-K"),
                   QString::fromLatin1(key.left(32).toHex()), QStringLiteral("-iv"),
                   QString::fromLatin1(iv.left(16).toHex()), QStringLiteral("-a"), QStringLiteral("-A")});
    openssl.write(token.toLatin1() + "\n");
    // Closing the write channel gives openssl its end of input; without it the wait would run out.
    openssl.closeWriteChannel();
    openssl.waitForFinished(10000);
    return openssl.readAllStandardOutput();
}

} // namespace

class TestEncrypter : public QObject
{
    Q_OBJECT
private slots:
    void missingKeyGivesErrorAndEmptyToken();
    void tokenSizes_data();
    void tokenSizes();
    void tokenDecryptsWithOpenssl();

private:
    DataStore *m_store = nullptr;
};

void TestEncrypter::missingKeyGivesErrorAndEmptyToken()
{
    QTest::ignoreMessage(QtCriticalMsg,
                         "Secret token not made: the token key or initialisation vector is missing or malformed");
    QVERIFY(Encrypter::encryptToken(QStringLiteral("1001|1700000000000")).isEmpty());

    m_store = DataStore::instance(QLatin1String(AppIdentity::Organization), QLatin1String(AppIdentity::Application), qApp);
    m_store->setKey("TOO_SHORT");
    m_store->setIV("0123456789ABCDEF");
    QTest::ignoreMessage(QtCriticalMsg,
                         "Secret token not made: the token key or initialisation vector is missing or malformed");
    QVERIFY(Encrypter::encryptToken(QStringLiteral("1001|1700000000000")).isEmpty());
    // Puts the real keys back after the short key, which tokenSizes and tokenDecryptsWithOpenssl
    // rely on.
    QVERIFY(m_store->loadCipherKeys());
}

void TestEncrypter::tokenSizes_data()
{
    QTest::addColumn<int>("plainBytes");
    QTest::addColumn<int>("base64Length");
    QTest::addColumn<QString>("ending");
    // 0 bytes pad to one 16-byte block, which base64 writes as 24 characters ending in two '='. 16
    // bytes gain a full block of padding, so 32 bytes give 44 characters with one '='. 111 bytes
    // pad to 112 and give 152 characters. 112 bytes is past the limit and gives an empty token.
    QTest::newRow("empty") << 0 << 24 << QStringLiteral("==");
    QTest::newRow("one block") << 16 << 44 << QStringLiteral("=");
    QTest::newRow("limit") << 111 << 152 << QString();
    QTest::newRow("over limit") << 112 << 0 << QString();
}

void TestEncrypter::tokenSizes()
{
    QFETCH(int, plainBytes);
    QFETCH(int, base64Length);
    QFETCH(QString, ending);
    const QString token = Encrypter::encryptToken(QString(plainBytes, QLatin1Char('a')));
    QCOMPARE(token.size(), base64Length);
    if (!ending.isEmpty()) {
        QVERIFY(token.endsWith(ending));
        // Rules out a longer run of '=', so the padding count is exact.
        QVERIFY(!token.endsWith(QLatin1Char('=') + ending));
    }
    QVERIFY(!token.contains(QLatin1Char('\n')));
}

void TestEncrypter::tokenDecryptsWithOpenssl()
{
    const QString plain = QStringLiteral("agent.one@corp|") + QString::number(QDateTime::currentMSecsSinceEpoch());
    const QString token = Encrypter::encryptToken(plain);
    QVERIFY(!token.isEmpty());
    QCOMPARE(opensslDecrypt(token, m_store->key(), m_store->iv()), plain.toUtf8());
    // The same key, IV and text give the same token, so encryption has no random part.
    QVERIFY(Encrypter::encryptToken(plain) == token);
}

VEXTO_TEST_GUILESS_MAIN(TestEncrypter)
#include "tst_encrypter.moc"
