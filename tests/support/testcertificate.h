#ifndef TESTCERTIFICATE_H
#define TESTCERTIFICATE_H

#include <QSslKey>
#include <QString>
#include <QTemporaryDir>

// A throw-away self-signed server certificate for 127.0.0.1 and localhost and
// its key, made with the openssl command. It is its own CA: give
// certificateFile() as the CA list to trust it.
class TestCertificate
{
public:
    // In a temporary folder of its own, removed with the object.
    TestCertificate();
    // In `folder` (created when missing), which stays.
    explicit TestCertificate(const QString &folder);

    bool isValid() const { return m_valid; }
    QString certificateFile() const { return m_folder + QStringLiteral("/certificate.pem"); }
    QString keyFile() const { return m_folder + QStringLiteral("/key.pem"); }

    // A PEM private key of either kind the test certificates use (EC here,
    // RSA for the build's local certificate); null when unreadable.
    static QSslKey readKey(const QString &keyFile);

private:
    void make();

    QTemporaryDir m_dir;
    QString m_folder;
    bool m_valid = false;
};

#endif // TESTCERTIFICATE_H
