#ifndef CRMHARNESS_H
#define CRMHARNESS_H

#include "homeplugininterface.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <QVariantMap>

class CrmFixture;
class Crmbridge;
class TestCertificate;
class DataStore;
class EventManager;
class EventObject;

// Hosts one connector the way the program does (settings store, bus, log
// wired by the contract's signature string) and plays the softphone: a bus
// end point "CALL" that records the commands it gets and sends call events
// to the group "Call".
class CrmHarness : public QObject
{
    Q_OBJECT
public:
    struct LogLine {
        int level;
        QString writtenBy;
        QString message;
    };
    struct Command {
        QUuid from;
        QString eventClass;
        QString eventName;
        QVariantMap info;
    };

    // `registerSoftphone` false leaves "CALL" unregistered.
    explicit CrmHarness(bool registerSoftphone = true, QObject *parent = nullptr);
    ~CrmHarness() override;

    // Every connector setting, emptied; the CA file too.
    static void clearSettings();
    static void setSetting(const char *group, const char *key, const QVariant &value);
    // The user id, agent, tenant, the fixture's token service and API host,
    // and the CA file that makes its certificate trusted.
    static void configure(const QString &tokenUrl, const QString &apiHostTemplate, const QString &caFile);
    // Starts the fixture over HTTPS with the certificate once, forgets what it
    // recorded, and configures the connector for it.
    static bool prepare(CrmFixture &fixture, const TestCertificate &certificate);

    // Makes the plugin and reports it loaded with `status`.
    Crmbridge *start(HomePluginInterface::EPluginStatus status = HomePluginInterface::PLUGIN_LOADED);
    Crmbridge *plugin() const { return m_plugin; }
    EventManager *bus() const { return m_bus; }

    void sendCallEvent(const QString &eventName, const QVariantMap &info);
    void outgoingCall(const QUuid &call, const QString &number, const QVariantMap &headers);
    void incomingCall(const QUuid &call, const QString &caller, const QVariantMap &headers);
    void callState(const QUuid &call, int state, unsigned sipCode, const QString &remarks = QString());

    QList<LogLine> log() const { return m_log; }
    // Messages of the lines containing `fragment`.
    QStringList messages(const QString &fragment) const;
    bool logged(int level, const QString &message) const;
    QList<Command> commands() const { return m_commands; }
    void clearRecords();

    static DataStore *store();

private slots:
    void onLogMessage(HomePluginInterface::ELogLevel level, QString writtenBy, QString message);

private:
    EventManager *m_bus;
    EventObject *m_softphone = nullptr;
    QUuid m_softphoneAddress = QUuid::createUuid();
    Crmbridge *m_plugin = nullptr;
    QList<LogLine> m_log;
    QList<Command> m_commands;
};

#endif // CRMHARNESS_H
