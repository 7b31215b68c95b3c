#ifndef ENCRYPTER_H
#define ENCRYPTER_H

#include <QObject>
#include <QString>

// The secret token handed to local clients and screen pops: "agentId|ms",
// AES-256-CBC under the program's token key and IV, in Base64.
class Encrypter : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Empty when `plain` exceeds 111 UTF-8 bytes or no usable key is configured.
    static QString encryptToken(const QString &plain);
    static int encryptAes256Cbc(const unsigned char *data, int length, const unsigned char *key,
                                const unsigned char *iv, unsigned char *out);
    static QString toBase64(const unsigned char *buffer, int length);
    [[noreturn]] static void fatalCryptoError();
};

#endif // ENCRYPTER_H
