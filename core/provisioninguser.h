#ifndef PROVISIONINGUSER_H
#define PROVISIONINGUSER_H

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

class DataStore;
class Logger;
class QNetworkAccessManager;
class QNetworkReply;
class QSslConfiguration;
class SQLDataBase;

// Fetches the agent's account profile from the provisioning server and stores
// the chosen account in the settings store and the database. Every step is
// reported through status() and response().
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
    void onRequestFinished(QNetworkReply *reply);
    void onSslErrors(const QList<QSslError> &errors);
    void onTimeout();
    bool mayFallBackToHttp(QNetworkReply *reply) const;
    void onAccepted(const QByteArray &body);
    void report(int state, int code, const QString &message, const QJsonObject &extraInfo = QJsonObject());

    QString writeRpaFile(const QJsonObject &rpaScript, const QString &tenant, const QString &agent);
    void writeJsonKey(const char *group, const char *key, const QJsonValue &value);
    void saveBookmarks(const QJsonArray &bookmarks);
    void saveGroupsAndContacts(const QJsonArray &groups);

    int useSecure = 2;
    QString ip;
    QString agentId;
    QString password;
    int loginType = 0;
    QString protocol;
    DataStore *dataStore;
    SQLDataBase *database;
    QNetworkAccessManager *network;
    Logger *logger;
    QJsonObject requestBody;
    QJsonArray accounts;
    QVariantMap rtiPorts;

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
