#ifndef AESCBC_H
#define AESCBC_H

#include <QByteArray>

// AES-256-CBC with PKCS#7 padding through OpenSSL's EVP interface, shared by the
// token cipher and the settings store's value cipher. `key` must hold at least
// 32 bytes and `iv` at least 16; only those are used. An empty result with
// `ok` false means OpenSSL failed (its error queue is left for the caller).
namespace AesCbc {
QByteArray encrypt(const QByteArray &plain, const QByteArray &key, const QByteArray &iv, bool *ok);
QByteArray decrypt(const QByteArray &cipher, const QByteArray &key, const QByteArray &iv, bool *ok);
bool usableKey(const QByteArray &key, const QByteArray &iv);
}

#endif // AESCBC_H
