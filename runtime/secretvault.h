#ifndef SECRETVAULT_H
#define SECRETVAULT_H

#include <QByteArray>
#include <QString>

// Seals secret settings values (passwords, tokens) with AES-256-GCM under a
// random per-user key that lives in its own owner-only file, so the settings
// file never holds them in clear.
class SecretVault
{
public:
    explicit SecretVault(const QString &keyFilePath);

    QString seal(const QString &plain);
    // A sealed text opens to its plain value; `ok` is false when it cannot be opened.
    QString open(const QString &sealed, bool *ok);
    static bool isSealed(const QString &value);

private:
    bool loadKey();

    QString m_keyFilePath;
    QByteArray m_key;
};

#endif // SECRETVAULT_H
