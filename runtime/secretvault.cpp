/*
 * Encrypts secret settings with AES-256-GCM under a 32-byte key stored as hex text in a private
 * key file, and decrypts them again. seal() and open() both call loadKey(), which caches the key
 * or creates the file with a fresh random one. A sealed value is "vxenc1:" followed by Base64 of
 * nonce, ciphertext and tag.
 */
#include "secretvault.h"

#include "privatefile.h"

#include <QFile>
#include <QtDebug>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace {

const QString SealPrefix = QStringLiteral("vxenc1:");
constexpr int KeyBytes = 32;
constexpr int NonceBytes = 12;
constexpr int TagBytes = 16;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char *bytes(const QByteArray &data)
{
    return reinterpret_cast<const unsigned char *>(data.constData());
}

unsigned char *bytes(QByteArray &data)
{
    return reinterpret_cast<unsigned char *>(data.data());
}

QByteArray randomBytes(int count)
{
    QByteArray data(count, '\0');
    if (RAND_bytes(bytes(data), count) != 1)
        return {};
    return data;
}

// A fresh 12-byte nonce per call, so the same text seals differently each time; the output is
// nonce, ciphertext, then a 16-byte tag, e.g. 5 plaintext bytes give 33 bytes, 44 Base64
// characters.
QByteArray gcmSeal(const QByteArray &plain, const QByteArray &key)
{
    const QByteArray nonce = randomBytes(NonceBytes);
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (nonce.isEmpty() || !context
        || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) != 1)
        return {};
    QByteArray cipher(plain.size(), '\0');
    int written = 0;
    // Update is skipped for empty input; Final still runs, so an empty secret still gets a tag.
    if (!plain.isEmpty()
        && EVP_EncryptUpdate(context.get(), bytes(cipher), &written, bytes(plain), plain.size()) != 1)
        return {};
    int finalBytes = 0;
    QByteArray tag(TagBytes, '\0');
    if (EVP_EncryptFinal_ex(context.get(), bytes(cipher) + written, &finalBytes) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, TagBytes, tag.data()) != 1)
        return {};
    return nonce + cipher.left(written + finalBytes) + tag;
}

QByteArray gcmOpen(const QByteArray &sealed, const QByteArray &key, bool *ok)
{
    *ok = false;
    // Fewer than 28 bytes cannot hold a nonce and a tag, so the value is refused with ok false.
    if (sealed.size() < NonceBytes + TagBytes)
        return {};
    const QByteArray nonce = sealed.left(NonceBytes);
    const QByteArray cipher = sealed.mid(NonceBytes, sealed.size() - NonceBytes - TagBytes);
    QByteArray tag = sealed.right(TagBytes);
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) != 1)
        return {};
    QByteArray plain(cipher.size(), '\0');
    int written = 0;
    if (!cipher.isEmpty()
        && EVP_DecryptUpdate(context.get(), bytes(plain), &written, bytes(cipher), cipher.size()) != 1)
        return {};
    int finalBytes = 0;
    // The expected tag must be set before Final, which fails when data or key do not match it, so
    // a changed or wrongly keyed value yields ok false and no text.
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, TagBytes, tag.data()) != 1
        || EVP_DecryptFinal_ex(context.get(), bytes(plain) + written, &finalBytes) != 1)
        return {};
    *ok = true;
    return plain.left(written + finalBytes);
}

} // namespace

SecretVault::SecretVault(const QString &keyFilePath)
    : m_keyFilePath(keyFilePath)
{
}

bool SecretVault::isSealed(const QString &value)
{
    return value.startsWith(SealPrefix);
}

QString SecretVault::seal(const QString &plain)
{
    // Failure returns an empty string; a successful seal never does, as it starts with the prefix.
    if (!loadKey())
        return {};
    const QByteArray sealed = gcmSeal(plain.toUtf8(), m_key);
    if (sealed.isEmpty()) {
        qCritical("Failed to seal a secret setting");
        return {};
    }
    return SealPrefix + QString::fromLatin1(sealed.toBase64());
}

QString SecretVault::open(const QString &sealed, bool *ok)
{
    *ok = false;
    // A value without the prefix is not decrypted: it returns empty with ok false.
    if (!isSealed(sealed) || !loadKey())
        return {};
    const QByteArray data = QByteArray::fromBase64(sealed.mid(SealPrefix.size()).toLatin1());
    const QByteArray plain = gcmOpen(data, m_key, ok);
    if (!*ok)
        return {};
    return QString::fromUtf8(plain);
}

bool SecretVault::loadKey()
{
    // Once a 32-byte key is held, the file is not read again.
    if (m_key.size() == KeyBytes)
        return true;
    QFile file(m_keyFilePath);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray key = QByteArray::fromHex(file.readAll().trimmed());
        file.close();
        // 64 hex characters decode to 32 bytes; any other length counts as malformed and the file
        // is left untouched, so each later seal and open fails until it holds a valid key.
        if (key.size() == KeyBytes) {
            m_key = key;
            PrivateFile::ensure(m_keyFilePath);
            return true;
        }
        qCritical("The secrets key file is malformed: %s", qUtf8Printable(m_keyFilePath));
        return false;
    }
    // Reached whenever the file cannot be opened for reading; PrivateFile::ensure creates it
    // owner-only before the key is written.
    const QByteArray key = randomBytes(KeyBytes);
    if (key.isEmpty() || !PrivateFile::ensure(m_keyFilePath) || !file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qCritical("Cannot create the secrets key file: %s", qUtf8Printable(m_keyFilePath));
        return false;
    }
    file.write(key.toHex());
    file.close();
    m_key = key;
    return true;
}
