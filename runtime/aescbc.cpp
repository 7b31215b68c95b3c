/*
 * Runs one AES-256-CBC encryption or decryption through an EVP context that the unique_ptr frees
 * on every return path. On any failure the result is empty and *ok stays false.
 */
#include "aescbc.h"

#include <openssl/evp.h>

#include <memory>

namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

constexpr int KeyBytes = 32;
constexpr int IvBytes = 16;

// *ok is cleared first, so each early return reports failure.
QByteArray run(const QByteArray &input, const QByteArray &key, const QByteArray &iv, bool encrypting, bool *ok)
{
    *ok = false;
    // The key and IV are checked before any OpenSSL call, so short buffers are never read past
    // their end.
    if (!AesCbc::usableKey(key, iv))
        return {};
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context)
        return {};
    const auto *keyBytes = reinterpret_cast<const unsigned char *>(key.constData());
    const auto *ivBytes = reinterpret_cast<const unsigned char *>(iv.constData());
    if (EVP_CipherInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, keyBytes, ivBytes, encrypting ? 1 : 0) != 1)
        return {};

    // The extra room covers the padding block that CipherFinal may add; for example, 16 bytes of
    // plaintext encrypt to 32.
    QByteArray output(input.size() + EVP_MAX_BLOCK_LENGTH, '\0');
    auto *out = reinterpret_cast<unsigned char *>(output.data());
    int written = 0;
    if (EVP_CipherUpdate(context.get(), out, &written, reinterpret_cast<const unsigned char *>(input.constData()),
                         input.size()) != 1)
        return {};
    int finalBytes = 0;
    // During decryption this fails on wrong padding, as with a wrong key.
    if (EVP_CipherFinal_ex(context.get(), out + written, &finalBytes) != 1)
        return {};
    // The result is cut to the bytes actually produced.
    output.truncate(written + finalBytes);
    *ok = true;
    return output;
}

} // namespace

namespace AesCbc {

QByteArray encrypt(const QByteArray &plain, const QByteArray &key, const QByteArray &iv, bool *ok)
{
    return run(plain, key, iv, true, ok);
}

QByteArray decrypt(const QByteArray &cipher, const QByteArray &key, const QByteArray &iv, bool *ok)
{
    return run(cipher, key, iv, false, ok);
}

bool usableKey(const QByteArray &key, const QByteArray &iv)
{
    return key.size() >= KeyBytes && iv.size() >= IvBytes;
}

} // namespace AesCbc
