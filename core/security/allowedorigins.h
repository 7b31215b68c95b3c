#ifndef ALLOWEDORIGINS_H
#define ALLOWEDORIGINS_H

#include <QObject>
#include <QSet>
#include <QString>

class DataStore;

// Which web origins may call the local HTTP and web socket servers. Native
// programs send no Origin and always pass; so do pages served from loopback.
// The operator's list "general_setting"/"local_api_allowed_origins" ("*" for
// any) wins when present; otherwise the origins of the addresses the operator
// configured are allowed. The list is rebuilt after the settings change.
class AllowedOrigins : public QObject
{
    Q_OBJECT
public:
    explicit AllowedOrigins(DataStore *dataStore, QObject *parent = nullptr);

    // `origin` is the Origin header as received; empty means none was sent.
    bool allows(const QByteArray &origin);
    // The provisioning server given on the command line (the provisioning
    // page's address is read from the settings).
    void setProvisioningServer(const QString &address);

    // Host header check against DNS rebinding: 127.0.0.1, localhost or [::1],
    // any port. A request without Host (HTTP/1.0 tools) passes.
    static bool isLocalHost(const QByteArray &host);

private:
    void onKeyValueChanged(const QString &groupName, const QString &keyName, const QString &modifiedBy);
    void onPageValueChanged(const QString &groupName, const QString &modifiedBy);
    void rebuild();
    bool readOperatorList();
    void addConfiguredOrigins();
    void addOrigin(const QString &url);
    void addServerAddress(const QString &address);

    DataStore *m_dataStore;
    QSet<QString> m_origins;
    QString m_commandLineServer;
    QString m_provisioningPageServer;
    bool m_any = false;
    bool m_stale = true;
};

#endif // ALLOWEDORIGINS_H
