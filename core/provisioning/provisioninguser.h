#ifndef PROVISIONINGUSER_H
#define PROVISIONINGUSER_H

#include "logtag.h"
#include "protocol/provisioningstates.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslError>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

#include <memory>

class DataStore;
class ProfileWriter;
class QNetworkAccessManager;
class QNetworkReply;
class QSslConfiguration;

// The provisioning client: fetches the agent's account profiles from the
// provisioning server and has the chosen one stored (ProfileWriter). Every step
// is reported through status() and response().
class ProvisioningUser : public QObject
{
    Q_OBJECT
public:
    static constexpr int DefaultTimeoutMs = 30000;

    explicit ProvisioningUser(QObject *parent = nullptr);
    ~ProvisioningUser() override;

    // 0 secure only, 1 plain only, 2 secure first, plain when TLS could not be set up.
    void setUseSecure(int mode);
    void setRtiPorts(const QVariantMap &ports);
    // A PEM file of CA certificates trusted besides the system's; takes the
    // place of the setting general_setting/provisioning_ca_file.
    void setCaFile(const QString &path);
    void setRequestTimeout(int milliseconds);
    // The command whose output names the operating-system login ("whoami").
    void setSystemIdCommand(const QString &program, const QStringList &arguments);

    QUrl provisioningUrl() const;
    // "domain\user" gives "user@domain"; a bare "user" gives "user@"; nothing gives "".
    static QString systemIdFromLogin(const QString &login);

signals:
    void status(int state);
    void response(int state, int code, QString message, QJsonObject extraInfo);

public slots:
    void request(QString ip, QString agentId, QString password, int type);
    void selectAccount(int accountIndex);
    void abort();

private:
    void cancelPending();
    void lookUpSystemId(quint64 serial);
    void onSystemId(quint64 serial, const QString &systemId);
    void send();
    void post(const QUrl &url);
    QSslConfiguration tlsConfiguration();
    QString caFile() const;
    QNetworkAccessManager *network();
    void onRequestFinished(QNetworkReply *reply);
    void onSslErrors(const QList<QSslError> &errors);
    void onTimeout();
    bool mayFallBackToHttp(QNetworkReply *reply) const;
    void onAccepted(const QByteArray &body);
    void report(int state, int code, const QString &message, const QJsonObject &extraInfo = QJsonObject());

    int m_useSecure = 2;
    QString m_ip;
    QString m_agentId;
    QString m_password;
    int m_loginType = 0;
    QString m_protocol;
    DataStore *m_dataStore;
    QNetworkAccessManager *m_network = nullptr;
    LogTag m_log;
    std::unique_ptr<ProfileWriter> m_profileWriter;
    QJsonObject m_requestBody;
    QJsonArray m_accounts;
    QVariantMap m_rtiPorts;

    QString m_caFile;
    QString m_systemIdProgram;
    QStringList m_systemIdArguments;
    quint64 m_serial = 0;
    QPointer<QNetworkReply> m_reply;
    QTimer m_timer;
    bool m_timedOut = false;
    bool m_certificateFailed = false;
    bool m_tlsEstablished = false;
};

#endif // PROVISIONINGUSER_H
