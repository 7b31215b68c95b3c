/*
 * Tests the settings store singleton end to end: the signals and values of single and group
 * writes, reads by a separate process through the datastore_probe helper, owner-only file modes,
 * sealing of secrets on disk, reopening on other files, and the cipher's size limits and key
 * loading. initTestCase fetches the one instance and loads its cipher keys once, and init reopens
 * the default Org/App file before every test, so a test that switches to another file cannot leave
 * the next test on it. probe starts a fresh process, so what it prints comes from the file on disk
 * rather than from this process's memory.
 */
#include "datastore.h"
#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaMethod>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>

namespace {

// Org and App pick the settings file; singleInstance expects it to end in "Corvalent Network
// Systems/Vexto.conf", and probe passes Org so the helper opens the same file.
const QString Org = QStringLiteral("Corvalent Network Systems");
const QString App = QStringLiteral("Vexto");
// The 0600 mode expected on both the settings file and the key file.
const QFileDevice::Permissions OwnerOnly = QFile::ReadOwner | QFile::WriteOwner;

// Gives the raw bytes of a file, so a search for clear text bypasses the store's own decoding.
QByteArray fileContent(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

QFileDevice::Permissions modeOf(const QString &path)
{
    // Qt also reports the current user's bits (ReadUser and others), which mirror the owner's;
    // masking to the nine owner, group and other bits lets the result compare exactly with
    // OwnerOnly.
    return QFileInfo(path).permissions()
        & (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::WriteGroup
           | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther);
}

// What a fresh process reads (after writing `value`, when given); its log lines go to `errors`.
QString probe(const QString &app, const QString &group, const QString &key, const QString &value = QString(),
              QString *errors = nullptr)
{
    QProcess process;
    QStringList arguments{Org, app, group, key};
    // A null value means read only; an empty but non-null string would be passed on and written.
    if (!value.isNull())
        arguments << value;
    // The helper must be built next to the test executable.
    process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/datastore_probe"), arguments);
    process.waitForFinished(20000);
    if (errors)
        *errors = QString::fromUtf8(process.readAllStandardError());
    // The helper prints no newline, so callers compare the whole output: "<invalid>", "<list>"
    // plus the joined items, or the value as text.
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace

class TestDataStore : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void metaObjectOrder();
    void singleInstance();
    void writeInfoSignalsAndValue();
    void writeGroupInfoOrderAndSignals();
    void getGroupDataWithSubgroups();
    void freshProcessReadsValue();
    void emptyListReadsBackAsOne();
    void filesAreOwnerOnly();
    void secretsAreSealedOnDisk();
    void plainSecretIsSealedWhenRead_data();
    void plainSecretIsSealedWhenRead();
    void unusableKeyLosesNoSecret_data();
    void unusableKeyLosesNoSecret();
    void reopenPerAgentKeepsConnections();
    void reopenRefusesUnsafeNames_data();
    void reopenRefusesUnsafeNames();
    void valueCipherLimits();
    void cipherKeysCreatedOnce();
    void cipherKeysFromSystemFile();
    void malformedCipherKeys();

private:
    // The process-wide store; every test shares this pointer, and reopen changes the file behind
    // it, not the object.
    DataStore *m_store = nullptr;
};

void TestDataStore::initTestCase()
{
    m_store = DataStore::instance(Org, App, qApp);
    // Sealing, probing and the key tests below rely on keys loaded here; cipherKeysCreatedOnce
    // checks that the second load returns the same ones.
    QVERIFY(m_store->loadCipherKeys());
}

void TestDataStore::init()
{
    // Undoes any reopen to VextoBadKeys, a per-agent file or another name done by the previous
    // test.
    m_store->reopen(Org, App, qApp);
}

void TestDataStore::metaObjectOrder()
{
    // Only the store's own methods are checked (indices from methodOffset on, past QObject's);
    // each one's index follows declaration order, so reordering shifts them, and the count check
    // catches an added one.
    const QMetaObject &meta = DataStore::staticMetaObject;
    const QList<QByteArray> expected{
        "dataChanged(QVariant,QVariant,QVariant)",
        "multipleDataChanged(QVariant,QVariant)",
        "keyValueChanged(QString,QString,QString)",
        "pageValueChanged(QString,QString)",
        "getData(QString,QString)",
        "getGroupData(QString)",
        "writeInfo(QString,QString,QVariant,QString)",
        "writeGroupInfo(QString,QVariantMap,QString)",
    };
    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(meta.method(meta.methodOffset() + i).methodSignature(), expected.at(i));
    QCOMPARE(meta.methodCount() - meta.methodOffset(), expected.size());
}

void TestDataStore::singleInstance()
{
    // A second call with other names returns the existing object and keeps its file, so the path
    // still ends in Vexto.conf.
    QCOMPARE(DataStore::instance(QStringLiteral("Other"), QStringLiteral("Other"), nullptr), m_store);
    QCOMPARE(DataStore::current(), m_store);
    QVERIFY(m_store->fileName().endsWith(QStringLiteral("/Corvalent Network Systems/Vexto.conf")));
}

void TestDataStore::writeInfoSignalsAndValue()
{
    QStringList order;
    QList<QVariantList> arguments;
    // Records each signal's name and arguments to check that dataChanged comes before
    // keyValueChanged and that both carry group, key and the writer's tag.
    connect(m_store, &DataStore::dataChanged, this, [&](QVariant g, QVariant k, QVariant by) {
        order << QStringLiteral("dataChanged");
        arguments << QVariantList{g, k, by};
    });
    connect(m_store, &DataStore::keyValueChanged, this, [&](QString g, QString k, QString by) {
        order << QStringLiteral("keyValueChanged");
        arguments << QVariantList{g, k, by};
        // Listeners run inside the write and read the value back.
        QCOMPARE(m_store->getData(g, k).toInt(), 3);
    });

    m_store->writeInfo(QStringLiteral("general_setting"), QStringLiteral("log_level"), 3,
                       QStringLiteral("setting_qml"));
    // The lambdas capture locals by reference, so they must stop firing before this function
    // returns.
    disconnect(m_store, nullptr, this, nullptr);

    QCOMPARE(order, (QStringList{QStringLiteral("dataChanged"), QStringLiteral("keyValueChanged")}));
    const QVariantList expected{QStringLiteral("general_setting"), QStringLiteral("log_level"),
                                QStringLiteral("setting_qml")};
    QCOMPARE(arguments.at(0), expected);
    QCOMPARE(arguments.at(1), expected);
    QCOMPARE(m_store->getData(QStringLiteral("general_setting"), QStringLiteral("log_level")).toInt(), 3);
    // A missing key reads as an invalid QVariant, not as a default value.
    QVERIFY(!m_store->getData(QStringLiteral("general_setting"), QStringLiteral("absent")).isValid());
}

void TestDataStore::writeGroupInfoOrderAndSignals()
{
    QSignalSpy multiple(m_store, &DataStore::multipleDataChanged);
    QSignalSpy page(m_store, &DataStore::pageValueChanged);
    QSignalSpy single(m_store, &DataStore::keyValueChanged);
    // A key written beforehand shows that a group write merges into the group; clear drops the
    // signal of this single write.
    m_store->writeInfo(QStringLiteral("grp"), QStringLiteral("keep"), QStringLiteral("kept"), QStringLiteral("t"));
    single.clear();

    // b is given before a, but QVariantMap sorts its keys, so a is written first, as the file
    // check below confirms.
    m_store->writeGroupInfo(QStringLiteral("grp"), {{QStringLiteral("b"), 2}, {QStringLiteral("a"), 1}},
                            QStringLiteral("UI_Class"));
    QCOMPARE(multiple.count(), 1);
    QCOMPARE(page.count(), 1);
    // A group write emits its two group signals once each and no per-key signal.
    QCOMPARE(single.count(), 0);
    QCOMPARE(page.at(0), (QVariantList{QStringLiteral("grp"), QStringLiteral("UI_Class")}));
    // multipleDataChanged carries QVariants, pageValueChanged strings; both hold group and tag.
    QCOMPARE(multiple.at(0), (QVariantList{QVariant(QStringLiteral("grp")), QVariant(QStringLiteral("UI_Class"))}));
    const QVariantMap group = m_store->getGroupData(QStringLiteral("grp"));
    QCOMPARE(group.value(QStringLiteral("a")).toInt(), 1);
    QCOMPARE(group.value(QStringLiteral("b")).toInt(), 2);
    QCOMPARE(group.value(QStringLiteral("keep")).toString(), QStringLiteral("kept"));

    const QByteArray onDisk = fileContent(m_store->fileName());
    QVERIFY(onDisk.indexOf("a=1") >= 0);
    QVERIFY(onDisk.indexOf("a=1") < onDisk.indexOf("b=2"));

    // An empty map still emits pageValueChanged, taking the count from 1 to 2.
    m_store->writeGroupInfo(QStringLiteral("grp"), {}, QStringLiteral("UI_Class"));
    QCOMPARE(page.count(), 2);
}

void TestDataStore::getGroupDataWithSubgroups()
{
    // A key holding a slash lands in a subgroup; getGroupData still returns it under the full
    // "sub/key" name.
    m_store->writeInfo(QStringLiteral("nest"), QStringLiteral("sub/key"), QStringLiteral("v"), QStringLiteral("t"));
    m_store->writeInfo(QStringLiteral("nest"), QStringLiteral("top"), QStringLiteral("w"), QStringLiteral("t"));
    const QVariantMap group = m_store->getGroupData(QStringLiteral("nest"));
    QCOMPARE(group.value(QStringLiteral("sub/key")).toString(), QStringLiteral("v"));
    QCOMPARE(group.value(QStringLiteral("top")).toString(), QStringLiteral("w"));
    QVERIFY(m_store->getGroupData(QStringLiteral("no_such_group")).isEmpty());
}

void TestDataStore::emptyListReadsBackAsOne()
{
    m_store->writeGroupInfo(QStringLiteral("app_update"),
                            {{QStringLiteral("arguments"), QVariantList()}, {QStringLiteral("repository"), QString()}},
                            QStringLiteral("t"));
    // A fresh process sees a list type, printed "<list>" with nothing joined after it, rather than
    // an empty string or an invalid value.
    QCOMPARE(probe(App, QStringLiteral("app_update"), QStringLiteral("arguments")), QStringLiteral("<list>"));
    m_store->writeInfo(QStringLiteral("app_update"), QStringLiteral("arguments"),
                       QStringList{QStringLiteral("--a"), QStringLiteral("--b")}, QStringLiteral("t"));
    QCOMPARE(probe(App, QStringLiteral("app_update"), QStringLiteral("arguments")), QStringLiteral("<list>--a,--b"));
    // An absent key stays absent.
    QCOMPARE(probe(App, QStringLiteral("app_update"), QStringLiteral("no_such_key")), QStringLiteral("<invalid>"));
    // An empty list written by writeInfo still reads back as a QVariantList after a reopen reloads
    // the file.
    m_store->writeInfo(QStringLiteral("app_update"), QStringLiteral("arguments"), QVariantList(), QStringLiteral("t"));
    m_store->reopen(Org, App, qApp);
    QCOMPARE(m_store->getGroupData(QStringLiteral("app_update")).value(QStringLiteral("arguments")).userType(),
             int(QMetaType::QVariantList));
}

void TestDataStore::freshProcessReadsValue()
{
    m_store->writeInfo(QStringLiteral("general_setting"), QStringLiteral("auto_close_time"), 30,
                       QStringLiteral("t"));
    m_store->writeInfo(QStringLiteral("general_setting"), QStringLiteral("advance_setting"), false,
                       QStringLiteral("t"));
    // The int is printed through QVariant::toString, giving "30".
    QCOMPARE(probe(App, QStringLiteral("general_setting"), QStringLiteral("auto_close_time")), QStringLiteral("30"));
    // Booleans come back as text; readers convert explicitly.
    QCOMPARE(probe(App, QStringLiteral("general_setting"), QStringLiteral("advance_setting")), QStringLiteral("false"));
}

void TestDataStore::filesAreOwnerOnly()
{
    m_store->writeInfo(QStringLiteral("general_setting"), QStringLiteral("x"), 1, QStringLiteral("t"));
    QCOMPARE(modeOf(m_store->fileName()), OwnerOnly);

    // A per-user file (App plus "1001") is checked both right after reopen and after its first
    // write, so reopen applies the mode itself.
    m_store->reopen(Org, App + QStringLiteral("1001"), qApp);
    QCOMPARE(modeOf(m_store->fileName()), OwnerOnly);
    m_store->writeInfo(QStringLiteral("general_setting"), QStringLiteral("x"), 1, QStringLiteral("t"));
    QCOMPARE(modeOf(m_store->fileName()), OwnerOnly);

    // Group and other read bits added from outside are removed again by the next reopen.
    QFile::setPermissions(m_store->fileName(), OwnerOnly | QFile::ReadGroup | QFile::ReadOther);
    m_store->reopen(Org, App + QStringLiteral("1001"), qApp);
    QCOMPARE(modeOf(m_store->fileName()), OwnerOnly);
}

void TestDataStore::secretsAreSealedOnDisk()
{
    // The é checks that a non-ASCII secret survives the round trip; the file search uses only the
    // ASCII prefix, so however é would be encoded, clear text is still found.
    const QString marker = QStringLiteral("Pa55-marker-\u00e9!");
    m_store->writeInfo(QStringLiteral("account_info"), QStringLiteral("agent_password"), marker, QStringLiteral("t"));
    QVERIFY(!fileContent(m_store->fileName()).contains("Pa55-marker"));
    QCOMPARE(m_store->getData(QStringLiteral("account_info"), QStringLiteral("agent_password")).toString(), marker);
    QCOMPARE(m_store->getGroupData(QStringLiteral("account_info")).value(QStringLiteral("agent_password")).toString(),
             marker);
    // The separate process decrypts too, so the key must be stored on disk, not only held in
    // memory.
    QCOMPARE(probe(App, QStringLiteral("account_info"), QStringLiteral("agent_password")), marker);

    // The group write path must seal the secret as well.
    m_store->writeGroupInfo(QStringLiteral("account_info"), {{QStringLiteral("agent_password"), marker + "2"}},
                            QStringLiteral("t"));
    QVERIFY(!fileContent(m_store->fileName()).contains("Pa55-marker"));
    QCOMPARE(m_store->getData(QStringLiteral("account_info"), QStringLiteral("agent_password")).toString(),
             marker + "2");

    // The key file lies next to the settings file and gets the same owner-only mode.
    const QString keyFile = QFileInfo(m_store->fileName()).absolutePath() + QStringLiteral("/vexto-secrets.key");
    QCOMPARE(modeOf(keyFile), OwnerOnly);
}

void TestDataStore::plainSecretIsSealedWhenRead_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("key");
    QTest::newRow("agent password") << QStringLiteral("account_info") << QStringLiteral("agent_password");
    QTest::newRow("remembered login") << QStringLiteral("LoginCredentials") << QStringLiteral("password_text");
}

void TestDataStore::plainSecretIsSealedWhenRead()
{
    QFETCH(QString, group);
    QFETCH(QString, key);
    const QString path = m_store->fileName();
    {
        // Plants clear text through plain QSettings, past the store; leaving the scope writes it
        // out before the reopen.
        QSettings legacy(path, QSettings::IniFormat);
        legacy.setValue(group + QLatin1Char('/') + key, QStringLiteral("legacy-clear"));
    }
    m_store->reopen(Org, App, qApp);
    // Reading it returns the clear value and must reseal it, so the file no longer holds the text,
    // and getData then decrypts the sealed copy.
    QCOMPARE(m_store->getGroupData(group).value(key).toString(), QStringLiteral("legacy-clear"));
    QVERIFY(!fileContent(path).contains("legacy-clear"));
    QCOMPARE(m_store->getData(group, key).toString(), QStringLiteral("legacy-clear"));
}

void TestDataStore::unusableKeyLosesNoSecret_data()
{
    QTest::addColumn<QByteArray>("keyFileContent");
    QTest::addColumn<bool>("keyIsFolder");
    // Three unusable keys: bad text, 32 bytes that are too short, and a folder at the key's path,
    // which can be neither read nor created.
    QTest::newRow("malformed") << QByteArray("not a key\n") << false;
    QTest::newRow("too short") << QByteArray(32, 'a') << false;
    QTest::newRow("cannot be made") << QByteArray() << true;
}

void TestDataStore::unusableKeyLosesNoSecret()
{
    QFETCH(QByteArray, keyFileContent);
    QFETCH(bool, keyIsFolder);
    const QString path = m_store->fileName();
    const QString keyFile = QFileInfo(path).absolutePath() + QStringLiteral("/vexto-secrets.key");
    m_store->writeInfo(QStringLiteral("account_info"), QStringLiteral("agent_password"), QStringLiteral("sealed-before"),
                       QStringLiteral("t"));
    // Raw stored value read past the store; sealed values begin with "vxenc1:".
    const QString sealedBefore =
        QSettings(path, QSettings::IniFormat).value(QStringLiteral("account_info/agent_password")).toString();
    QVERIFY(sealedBefore.startsWith(QLatin1String("vxenc1:")));
    {
        QSettings legacy(path, QSettings::IniFormat);
        // A clear value planted to show that an unusable key destroys no secret left unsealed.
        legacy.setValue(QStringLiteral("LoginCredentials/password_text"), QStringLiteral("legacy-clear"));
    }
    // Kept so the original key can be restored at the end.
    const QByteArray goodKey = fileContent(keyFile);
    QVERIFY(QFile::remove(keyFile));
    if (keyIsFolder) {
        QVERIFY(QDir().mkpath(keyFile));
    } else {
        QFile bad(keyFile);
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write(keyFileContent);
    }

    // A fresh process, whose vault meets the unusable key: the write is refused and logged.
    QString errors;
    // The separate process must refuse to write "new-secret", log "not written" on stderr, and
    // leave the raw sealed value exactly as before.
    probe(App, QStringLiteral("account_info"), QStringLiteral("agent_password"), QStringLiteral("new-secret"), &errors);
    QVERIFY2(errors.contains(QLatin1String("not written")), qPrintable(errors));
    QVERIFY(!fileContent(path).contains("new-secret"));
    QCOMPARE(QSettings(path, QSettings::IniFormat).value(QStringLiteral("account_info/agent_password")).toString(),
             sealedBefore);
    // A value left in clear stays readable, and stays.
    QCOMPARE(probe(App, QStringLiteral("LoginCredentials"), QStringLiteral("password_text")),
             QStringLiteral("legacy-clear"));
    QCOMPARE(QSettings(path, QSettings::IniFormat).value(QStringLiteral("LoginCredentials/password_text")).toString(),
             QStringLiteral("legacy-clear"));

    // With the key back, the sealed value opens as before.
    if (keyIsFolder)
        QVERIFY(QDir(keyFile).removeRecursively());
    // The folder case removes the folder first; close flushes the key before the helper reads it.
    QFile good(keyFile);
    QVERIFY(good.open(QIODevice::WriteOnly));
    good.write(goodKey);
    good.close();
    QCOMPARE(probe(App, QStringLiteral("account_info"), QStringLiteral("agent_password")),
             QStringLiteral("sealed-before"));
}

void TestDataStore::reopenPerAgentKeepsConnections()
{
    m_store->writeInfo(QStringLiteral("general_setting"), QStringLiteral("before"), 1, QStringLiteral("t"));
    // Spies attached before the reopen must keep receiving afterwards.
    QSignalSpy changed(m_store, &DataStore::keyValueChanged);
    QSignalSpy anyChange(m_store, &DataStore::dataChanged);

    m_store->reopen(Org, App + QStringLiteral("agent.one@corp"), qApp);
    // Switching files emits no dataChanged.
    QCOMPARE(anyChange.count(), 0);
    QVERIFY(m_store->fileName().endsWith(QStringLiteral("/Vextoagent.one@corp.conf")));
    // Values of the previous file are not visible in the new one.
    QVERIFY(!m_store->getData(QStringLiteral("general_setting"), QStringLiteral("before")).isValid());
    m_store->writeInfo(QStringLiteral("general_setting"), QStringLiteral("after"), 2, QStringLiteral("t"));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(m_store->getData(QStringLiteral("general_setting"), QStringLiteral("after")).toInt(), 2);
    // The cipher key stays loaded across the reopen.
    QVERIFY(!m_store->key().isEmpty());
}

void TestDataStore::reopenRefusesUnsafeNames_data()
{
    QTest::addColumn<QString>("application");
    // Names holding path separators, bare dot entries or a control character.
    QTest::newRow("slash") << QStringLiteral("Vexto../../x");
    QTest::newRow("separator") << QStringLiteral("Vextoa/b");
    QTest::newRow("backslash") << QStringLiteral("Vextoa\\b");
    QTest::newRow("dotdot") << QStringLiteral("..");
    QTest::newRow("dot") << QStringLiteral(".");
    QTest::newRow("control") << QStringLiteral("Vexto\n1");
}

void TestDataStore::reopenRefusesUnsafeNames()
{
    QFETCH(QString, application);
    const QString before = m_store->fileName();
    // The test fails unless this critical message is emitted, and the store must stay on its
    // current file.
    QTest::ignoreMessage(QtCriticalMsg, "Settings store not reopened: unsafe application name");
    m_store->reopen(Org, application, qApp);
    QCOMPARE(m_store->fileName(), before);
}

void TestDataStore::valueCipherLimits()
{
    // A fixed key and IV, so that no case depends on the key a test home drew.
    m_store->setKey("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
    // A 16-byte IV, one block, as 127 bytes encrypting to 128 shows.
    m_store->setIV("fedcba9876543210");
    // 127 bytes plus one byte of padding fill eight 16-byte blocks, 128 bytes, the largest cipher
    // text allowed.
    const QByteArray plain(127, 'x');
    const QByteArray cipher = m_store->encrypt(plain);
    QCOMPARE(cipher.size(), 128);
    QCOMPARE(m_store->decrypt(cipher), plain);
    QCOMPARE(m_store->decrypt(m_store->encrypt("short")), QByteArray("short"));

    QTest::ignoreMessage(QtWarningMsg, "Failed encrypt data,Array size must be less than 128 byte");
    // 128 bytes would pad to 144, so it is refused with a warning and an empty result.
    QVERIFY(m_store->encrypt(QByteArray(128, 'x')).isEmpty());
    QTest::ignoreMessage(QtWarningMsg, "Failed encrypt data,Array size must be less than 128 byte");
    // A 144-byte cipher text hits the same limit; 15 bytes, not a whole block, give an empty
    // result with no message.
    QVERIFY(m_store->decrypt(QByteArray(144, 'x')).isEmpty());
    QVERIFY(m_store->decrypt(QByteArray(15, 'x')).isEmpty());

    // 127 bytes end in one byte of padding (0x01); in CBC, flipping the same
    // bit of the block before turns it into 0x00, which no padding is.
    QByteArray badPadding = cipher;
    // Index 128 - 17 = 111 is the last byte of block seven; XOR with 0x01 changes the last
    // decrypted byte of block eight from 0x01 to 0x00.
    badPadding[cipher.size() - 17] = char(badPadding.at(cipher.size() - 17) ^ 0x01);
    QVERIFY(m_store->decrypt(badPadding).isEmpty());
    // setKey and setIV replaced the loaded keys; reloading restores them for later tests.
    QVERIFY(m_store->loadCipherKeys());
}

void TestDataStore::cipherKeysCreatedOnce()
{
    const QByteArray key = m_store->key();
    const QByteArray iv = m_store->iv();
    // The key is 64 upper-case letters or digits and the IV 16 bytes; a second load must give the
    // same pair rather than new ones.
    QCOMPARE(key.size(), 64);
    QCOMPARE(iv.size(), 16);
    QVERIFY(QRegularExpression(QStringLiteral("^[A-Z0-9]{64}$")).match(QString::fromLatin1(key)).hasMatch());
    QVERIFY(m_store->loadCipherKeys());
    QCOMPARE(m_store->key(), key);
    QCOMPARE(m_store->iv(), iv);
    // A separate process reads security/token_key as the same text, so the key lives in the
    // settings file.
    QCOMPARE(probe(App, QStringLiteral("security"), QStringLiteral("token_key")), QString::fromLatin1(key));
}

void TestDataStore::cipherKeysFromSystemFile()
{
    // A system-scope file under the test home's system config folder, with 64 K's and 16 sevens.
    const QString system = TestHome::current()->systemConfig() + QStringLiteral("/Corvalent Network Systems");
    QDir().mkpath(system);
    QFile file(system + QStringLiteral("/VextoSystemKeys.conf"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[security]\ntoken_key=" + QByteArray(64, 'K') + "\ntoken_iv=" + QByteArray(16, '7') + "\n");
    file.close();

    // Under the name VextoSystemKeys the keys must be taken from the system-scope file written
    // above.
    m_store->reopen(Org, QStringLiteral("VextoSystemKeys"), qApp);
    QVERIFY(m_store->loadCipherKeys());
    QCOMPARE(m_store->key(), QByteArray(64, 'K'));
    QCOMPARE(m_store->iv(), QByteArray(16, '7'));
    // Back on App with its own keys, so later tests do not keep the K's.
    m_store->reopen(Org, App, qApp);
    QVERIFY(m_store->loadCipherKeys());
}

void TestDataStore::malformedCipherKeys()
{
    m_store->reopen(Org, QStringLiteral("VextoBadKeys"), qApp);
    // A five-character token_key cannot pass the 64-character form.
    m_store->writeInfo(QStringLiteral("security"), QStringLiteral("token_key"), QStringLiteral("short"),
                       QStringLiteral("t"));
    QTest::ignoreMessage(QtCriticalMsg,
                         "Token cipher key or initialisation vector in the settings is missing or malformed");
    // A failed load leaves the key empty, and encrypt then refuses with its own critical message.
    QVERIFY(!m_store->loadCipherKeys());
    QVERIFY(m_store->key().isEmpty());
    QTest::ignoreMessage(QtCriticalMsg, "Settings cipher has no usable key or initialisation vector");
    QVERIFY(m_store->encrypt("abc").isEmpty());

    // Restores the default file and its keys.
    m_store->reopen(Org, App, qApp);
    QVERIFY(m_store->loadCipherKeys());
}

VEXTO_TEST_GUILESS_MAIN(TestDataStore)
#include "tst_datastore.moc"
