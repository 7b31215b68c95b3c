/*
 * Wraps a QSettings file as a process-wide singleton: values are read and written by "group/key"
 * path. Values under listed secret paths are sealed by a SecretVault before they are written and
 * opened when read; clear text found under such a path is sealed on its first read. loadCipherKeys
 * makes or loads a random key and IV in the security group, which encrypt and decrypt use for
 * short values through AesCbc. Each write syncs the file, keeps it owner-only and emits change
 * signals.
 */
#include "datastore.h"

#include "aescbc.h"
#include "privatefile.h"
#include "safefilename.h"
#include "secretvault.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QtDebug>

#include <openssl/err.h>
#include <openssl/rand.h>

#include <cstdio>

namespace {

// Set by the first instance() call and cleared by the destructor; arguments to later instance()
// calls are ignored.
DataStore *s_instance = nullptr;

constexpr int CipherLimit = 128;
const QString SecurityGroup = QStringLiteral("security");
const QString TokenKeyName = QStringLiteral("token_key");
const QString TokenIvName = QStringLiteral("token_iv");
// A 64-character token, of which AES-256 uses the first 32 bytes.
constexpr int TokenKeyLength = 64;
constexpr int TokenIvLength = 16;

// Values kept sealed on disk. Each feature that stores a secret adds it here.
const QSet<QString> &secretPaths()
{
    // Entries must match settingsPath's "group/key" form exactly, with matching case.
    static const QSet<QString> paths{
        QStringLiteral("account_info/agent_password"),
        // Provisioned: SIP account passwords live inside the account list.
        QStringLiteral("call/sip_account"),
        QStringLiteral("call/turn_password"),
        QStringLiteral("chat/bearer_token"),
        // The provisioning page's "Remember me".
        QStringLiteral("LoginCredentials/password_text"),
    };
    return paths;
}

// Values stored as lists of text; an empty one must read back as a list.
const QSet<QString> &listPaths()
{
    static const QSet<QString> paths{QStringLiteral("app_update/arguments")};
    return paths;
}

QString settingsPath(const QString &group, const QString &key)
{
    return group + QLatin1Char('/') + key;
}

QByteArray randomToken(int length)
{
    // There are 36 symbols; sizeof counts the terminating NUL, hence the - 1 below.
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray random(length, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(random.data()), length) != 1)
        return {};
    QByteArray token(length, '\0');
    for (int i = 0; i < length; ++i)
        token[i] = alphabet[static_cast<unsigned char>(random.at(i)) % (sizeof(alphabet) - 1)];
    return token;
}

bool wellFormed(const QString &value, int length)
{
    static const QRegularExpression form(QStringLiteral("^[A-Z0-9]+$"));
    // The value must have the exact length and contain only upper-case letters and digits, as
    // randomToken produces.
    return value.size() == length && form.match(value).hasMatch();
}

QByteArray runValueCipher(const QByteArray &input, const QByteArray &key, const QByteArray &iv, bool encrypting)
{
    // A 127-byte value encrypts to 128 bytes, so decryption must take 128 to round-trip.
    const int limit = encrypting ? CipherLimit : CipherLimit + 1;
    // Plaintext is limited to 127 bytes and ciphertext to 128; a 128-byte value would encrypt to
    // 144 bytes and could not be decrypted here.
    if (input.size() >= limit) {
        qWarning("Failed encrypt data,Array size must be less than 128 byte");
        return {};
    }
    if (!AesCbc::usableKey(key, iv)) {
        qCritical("Settings cipher has no usable key or initialisation vector");
        return {};
    }
    bool ok = false;
    const QByteArray output = encrypting ? AesCbc::encrypt(input, key, iv, &ok) : AesCbc::decrypt(input, key, iv, &ok);
    if (!ok) {
        // This prints, and so empties, OpenSSL's error queue.
        ERR_print_errors_fp(stderr);
        return {};
    }
    return output;
}

} // namespace

DataStore *DataStore::instance(const QString &organization, const QString &application, QObject *parent)
{
    if (!s_instance)
        s_instance = new DataStore(organization, application, parent);
    return s_instance;
}

DataStore *DataStore::current()
{
    return s_instance;
}

DataStore::DataStore(const QString &organization, const QString &application, QObject *parent)
    : QObject(parent)
{
    open(organization, application, parent);
    // One vault per user, beside the base settings file, whatever agent store is opened later.
    m_vault = std::make_unique<SecretVault>(QFileInfo(fileName()).absolutePath()
                                            + QStringLiteral("/vexto-secrets.key"));
}

DataStore::~DataStore()
{
    // Pending writes are flushed on destruction.
    if (m_settings)
        m_settings->sync();
    if (s_instance == this)
        s_instance = nullptr;
}

void DataStore::open(const QString &organization, const QString &application, QObject *parent)
{
    // The QSettings object is parented to the caller's parent, not to this store.
    m_settings = new QSettings(organization, application, parent);
    // Created owner-only before the first save; QSettings keeps the mode when it rewrites.
    PrivateFile::ensure(m_settings->fileName());
}

void DataStore::reopen(const QString &organization, const QString &application, QObject *parent)
{
    // With an unsafe name, the current store stays open and unchanged.
    if (SafeFileName::isUnsafe(application) || SafeFileName::isUnsafe(organization)) {
        qCritical("Settings store not reopened: unsafe application name");
        return;
    }
    if (m_settings) {
        m_settings->sync();
        // deleteLater rather than delete, so a caller still using the old object in this
        // event-loop pass is unaffected.
        m_settings->deleteLater();
    }
    open(organization, application, parent);
}

QString DataStore::fileName() const
{
    return m_settings ? m_settings->fileName() : QString();
}

bool DataStore::isSecret(const QString &groupName, const QString &keyName)
{
    return secretPaths().contains(settingsPath(groupName, keyName));
}

void DataStore::setKey(const char *key)
{
    // QByteArray copies up to the first NUL; a null pointer gives an empty key, which usableKey
    // rejects.
    m_key = key ? QByteArray(key) : QByteArray();
}

void DataStore::setIV(const char *iv)
{
    m_iv = iv ? QByteArray(iv) : QByteArray();
}

bool DataStore::loadCipherKeys()
{
    QString key = m_settings->value(settingsPath(SecurityGroup, TokenKeyName)).toString();
    QString iv = m_settings->value(settingsPath(SecurityGroup, TokenIvName)).toString();
    // New values are generated only when both are absent; if just one is present, the check below
    // fails.
    if (key.isEmpty() && iv.isEmpty()) {
        key = QString::fromLatin1(randomToken(TokenKeyLength));
        iv = QString::fromLatin1(randomToken(TokenIvLength));
        m_settings->setValue(settingsPath(SecurityGroup, TokenKeyName), key);
        m_settings->setValue(settingsPath(SecurityGroup, TokenIvName), iv);
        persist();
    }
    // A failed RAND_bytes call gives empty tokens that fail this check; the key and IV are then
    // cleared, so encrypt and decrypt return empty results.
    if (!wellFormed(key, TokenKeyLength) || !wellFormed(iv, TokenIvLength)) {
        qCritical("Token cipher key or initialisation vector in the settings is missing or malformed");
        setKey(nullptr);
        setIV(nullptr);
        return false;
    }
    setKey(key.toLatin1().constData());
    setIV(iv.toLatin1().constData());
    return true;
}

QByteArray DataStore::encrypt(QByteArray plain)
{
    return runValueCipher(plain, m_key, m_iv, true);
}

QByteArray DataStore::decrypt(QByteArray cipher)
{
    return runValueCipher(cipher, m_key, m_iv, false);
}

bool DataStore::toStored(const QString &path, const QVariant &value, QVariant *stored)
{
    *stored = value;
    // Non-secret, invalid or empty values are stored as given, so an empty secret is written in
    // clear as empty.
    if (!secretPaths().contains(path) || !value.isValid() || value.toString().isEmpty())
        return true;
    const QString sealed = m_vault->seal(value.toString());
    if (sealed.isEmpty()) {
        // Storing nothing would lose the secret: the stored value stays as it was.
        qCritical("Secret setting %s not written: it cannot be sealed", qUtf8Printable(path));
        return false;
    }
    *stored = sealed;
    return true;
}

QVariant DataStore::fromStored(const QString &path, const QVariant &value)
{
    // Non-secret paths and absent values pass through unchanged.
    if (!secretPaths().contains(path) || !value.isValid())
        return value;
    const QString text = value.toString();
    if (!SecretVault::isSealed(text)) {
        // A value left in clear by an earlier version is sealed the first time it is read.
        if (text.isEmpty())
            return value;
        const QString sealed = m_vault->seal(text);
        if (sealed.isEmpty()) {
            qCritical("Secret setting %s stays as it is: it cannot be sealed", qUtf8Printable(path));
            return value;
        }
        // The sealed value is written back, but the caller still gets the clear text it read.
        m_settings->setValue(path, sealed);
        persist();
        return value;
    }
    bool ok = false;
    const QString plain = m_vault->open(text, &ok);
    if (!ok) {
        qCritical("Secret setting %s cannot be opened", qUtf8Printable(path));
        // A sealed value that cannot be opened reads as an invalid QVariant, never as the sealed
        // text.
        return {};
    }
    return plain;
}

void DataStore::persist()
{
    m_settings->sync();
    // The owner-only mode is applied again after each sync.
    PrivateFile::ensure(m_settings->fileName());
}

QVariant DataStore::getData(QString groupName, QString keyName)
{
    const QString path = settingsPath(groupName, keyName);
    return fromStored(path, readRaw(path));
}

// The settings file keeps an empty list as "@Invalid()", which reads back as no
// value at all: a list setting that is there with that value is the empty list it was.
QVariant DataStore::readRaw(const QString &path) const
{
    const QVariant value = m_settings->value(path);
    // Applies only to listed paths whose key exists, so a key that is truly absent still reads as
    // invalid.
    if (!value.isValid() && listPaths().contains(path) && m_settings->contains(path))
        return QVariantList();
    return value;
}

QVariantMap DataStore::getGroupData(QString groupName)
{
    QVariantMap values;
    m_settings->beginGroup(groupName);
    const QStringList keys = m_settings->allKeys();
    m_settings->endGroup();
    // The keys are gathered relative to the group and then read through full paths, so listed
    // paths get the empty-list rule.
    for (const QString &key : keys)
        values.insert(key, readRaw(settingsPath(groupName, key)));
    for (auto it = values.begin(); it != values.end(); ++it)
        it.value() = fromStored(settingsPath(groupName, it.key()), it.value());
    return values;
}

void DataStore::writeInfo(QString groupName, QString keyName, QVariant info, QString modifiedBy)
{
    const QString path = settingsPath(groupName, keyName);
    QVariant stored;
    // When a secret cannot be sealed, nothing is written, synced or signalled.
    if (!toStored(path, info, &stored))
        return;
    m_settings->setValue(path, stored);
    persist();
    emit dataChanged(QVariant(groupName), QVariant(keyName), QVariant(modifiedBy));
    emit keyValueChanged(groupName, keyName, modifiedBy);
}

void DataStore::writeGroupInfo(QString groupName, QVariantMap info, QString modifiedBy)
{
    for (auto it = info.cbegin(); it != info.cend(); ++it) {
        const QString path = settingsPath(groupName, it.key());
        QVariant stored;
        // A secret that cannot be sealed is skipped, but the rest of the group is still written.
        if (toStored(path, it.value(), &stored))
            m_settings->setValue(path, stored);
    }
    // One sync and one pair of signals cover the whole group, even when some keys were skipped.
    persist();
    emit multipleDataChanged(QVariant(groupName), QVariant(modifiedBy));
    emit pageValueChanged(groupName, modifiedBy);
}
