#include "encrypter.h"

#include "aescbc.h"
#include "datastore.h"

#include <QByteArray>
#include <QtDebug>

#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

constexpr int WorkBufferBytes = 128;
constexpr int PlainLimit = 111;

} // namespace

QString Encrypter::encryptToken(const QString &plain)
{
    const QByteArray bytes = plain.toUtf8();
    if (bytes.size() > PlainLimit)
        return {};
    DataStore *store = DataStore::current();
    if (!store || !AesCbc::usableKey(store->key(), store->iv())) {
        qCritical("Secret token not made: the token key or initialisation vector is missing or malformed");
        return {};
    }
    unsigned char buffer[WorkBufferBytes] = {};
    const int length = encryptAes256Cbc(reinterpret_cast<const unsigned char *>(bytes.constData()), bytes.size(),
                                        reinterpret_cast<const unsigned char *>(store->key().constData()),
                                        reinterpret_cast<const unsigned char *>(store->iv().constData()), buffer);
    buffer[length] = 0;
    return toBase64(buffer, length);
}

int Encrypter::encryptAes256Cbc(const unsigned char *data, int length, const unsigned char *key,
                                const unsigned char *iv, unsigned char *out)
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                            &EVP_CIPHER_CTX_free);
    if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key, iv) != 1)
        fatalCryptoError();
    int written = 0;
    if (EVP_EncryptUpdate(context.get(), out, &written, data, length) != 1)
        fatalCryptoError();
    int finalBytes = 0;
    if (EVP_EncryptFinal_ex(context.get(), out + written, &finalBytes) != 1)
        fatalCryptoError();
    return written + finalBytes;
}

QString Encrypter::toBase64(const unsigned char *buffer, int length)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(buffer), length).toBase64());
}

void Encrypter::fatalCryptoError()
{
    ERR_print_errors_fp(stderr);
    std::abort();
}
