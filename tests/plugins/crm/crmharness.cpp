/*
 * Test harness for the CRM connector plugin. It owns an event bus, can register a fake softphone
 * on it that records every command it receives, and writes the connector's settings into the
 * shared data store. Tests call prepare, or configure directly, so that the settings point at the
 * TLS fixture; they then call start, which builds a fresh Crmbridge wired to the store and bus and
 * passes it the home plugin's status. Call events are then sent to the connector's bus group as if
 * from the softphone. The connector's log lines and the softphone's commands are collected for
 * queries until clearRecords empties both.
 */
#include "crmharness.h"

#include "crmbridge.h"
#include "crmfixture.h"
#include "crmwords.h"
#include "datastore.h"
#include "eventmanager.h"
#include "eventobject.h"
#include "pluginsignatures.h"
#include "protocol/buswords.h"
#include "protocol/settingskeys.h"
#include "testcertificate.h"

#include <QTest>

namespace {
// Every setting the harness writes carries this tag.
const QString Tag = QStringLiteral("test");
}

CrmHarness::CrmHarness(bool registerSoftphone, QObject *parent)
    : QObject(parent)
    , m_bus(new EventManager(this))
{
    // Without a softphone the bus has no peer under the call name.
    if (!registerSoftphone)
        return;
    // Registers under the call name at m_softphoneAddress, the same address sendCallEvent sends
    // from.
    m_softphone = m_bus->registerObject(m_softphoneAddress, QLatin1String(AgentBus::CallName), QString(), this);
    connect(m_softphone, &EventObject::events, this,
            [this](QString eventClass, QString eventName, QUuid from, QVariantMap info) {
                m_commands.append({from, eventClass, eventName, info});
            });
}

CrmHarness::~CrmHarness()
{
    // start creates the plugin without a parent, so it is deleted here; deleting a null pointer
    // does nothing.
    delete m_plugin;
}

DataStore *CrmHarness::store()
{
    // Reuses the process's current store if there is one, otherwise opens one for these tests.
    if (DataStore *current = DataStore::current())
        return current;
    return DataStore::instance(QStringLiteral("Corvalent Network Systems"), QStringLiteral("CrmTests"), nullptr);
}

void CrmHarness::setSetting(const char *group, const char *key, const QVariant &value)
{
    store()->writeInfo(QLatin1String(group), QLatin1String(key), value, Tag);
}

void CrmHarness::clearSettings()
{
    using namespace SettingsKeys;
    // Every key configure writes, plus the record URL key, which configure leaves empty.
    const QList<QPair<const char *, const char *>> keys{
        {AccountInfoGroup, AgentIdKey},       {AccountInfoGroup, TenantKey},
        {ZohoGroup, ZohoTokenUrlKey},         {ZohoGroup, ZohoUserIdKey},
        {ZohoGroup, ZohoRecordUrlKey},        {ZohoGroup, ZohoClientZoneKey},
        {ZohoGroup, ZohoApiHostTemplateKey},  {GeneralSettingGroup, ProvisioningCaFileKey}};
    for (const auto &key : keys)
        setSetting(key.first, key.second, QString());
}

void CrmHarness::configure(const QString &tokenUrl, const QString &apiHostTemplate, const QString &caFile)
{
    using namespace SettingsKeys;
    // Cleared first so values from an earlier configure do not linger.
    clearSettings();
    setSetting(AccountInfoGroup, AgentIdKey, QStringLiteral("agent-7"));
    setSetting(AccountInfoGroup, TenantKey, QStringLiteral("acme"));
    setSetting(ZohoGroup, ZohoUserIdKey, QStringLiteral("zu-42"));
    setSetting(ZohoGroup, ZohoTokenUrlKey, tokenUrl);
    setSetting(ZohoGroup, ZohoClientZoneKey, QStringLiteral("EU"));
    setSetting(ZohoGroup, ZohoApiHostTemplateKey, apiHostTemplate);
    setSetting(GeneralSettingGroup, ProvisioningCaFileKey, caFile);
}

bool CrmHarness::prepare(CrmFixture &fixture, const TestCertificate &certificate)
{
    // A fixture that is already listening is reused; otherwise it is switched to TLS and started,
    // and failing either step returns false.
    if (!fixture.isListening()
        && !(fixture.useTls(certificate.certificateFile(), certificate.keyFile()) && fixture.start()))
        return false;
    // Clears the fixture's earlier state, whether it was reused or just started.
    fixture.clear();
    // The fixture's own certificate file becomes the CA file setting.
    configure(fixture.tokenUrl(), fixture.apiHostTemplate(), certificate.certificateFile());
    return true;
}

Crmbridge *CrmHarness::start(HomePluginInterface::EPluginStatus status)
{
    // Each start builds a new connector, so it reads the settings as they are now.
    delete m_plugin;
    m_plugin = new Crmbridge;
    m_plugin->dataStore = store();
    m_plugin->eventManager = m_bus;
    // Wired as the program wires it, so a signature drift shows here.
    if (!connect(m_plugin, PluginSignature::Home::LogMessage, this,
                 SLOT(onLogMessage(HomePluginInterface::ELogLevel, QString, QString))))
        qFatal("The connector's log signal does not match the contract");
    // The status is passed last, after the store, the bus and the log wiring are set, so whatever
    // the connector logs in response is captured.
    m_plugin->homePluginLoadStatus(status);
    return m_plugin;
}

void CrmHarness::sendCallEvent(const QString &eventName, const QVariantMap &info)
{
    // Sent to the connector's group with class "Call", from the softphone's address.
    m_bus->sendEventToGroup(QLatin1String(crm::Bus::Group), m_softphoneAddress, QStringLiteral("Call"), eventName,
                            info);
}

void CrmHarness::outgoingCall(const QUuid &call, const QString &number, const QVariantMap &headers)
{
    sendCallEvent(QLatin1String(crm::Bus::OutgoingCall),
                  {{QLatin1String(crm::Bus::CallUuid), call},
                   {QLatin1String(AgentBus::DestNum), number},
                   {QStringLiteral("no_session"), false},
                   {QLatin1String(crm::Bus::Headers), headers}});
}

void CrmHarness::incomingCall(const QUuid &call, const QString &caller, const QVariantMap &headers)
{
    sendCallEvent(QLatin1String(crm::Bus::IncomingCall),
                  {{QLatin1String(crm::Bus::CallUuid), call},
                   {QLatin1String(crm::Bus::CallerNum), caller},
                   {QStringLiteral("caller_name"), QStringLiteral("Caller")},
                   {QLatin1String(crm::Bus::Headers), headers}});
}

void CrmHarness::callState(const QUuid &call, int state, unsigned sipCode, const QString &remarks)
{
    sendCallEvent(QLatin1String(crm::Bus::CallState),
                  {{QLatin1String(crm::Bus::CallUuid), call},
                   {QLatin1String(crm::Bus::State), state},
                   {QLatin1String(crm::Bus::Remarks), remarks},
                   {QLatin1String(crm::Bus::SipCode), sipCode}});
}

// Returns every logged message that contains fragment, in logged order; an empty fragment matches
// all of them.
QStringList CrmHarness::messages(const QString &fragment) const
{
    QStringList found;
    for (const LogLine &line : m_log) {
        if (line.message.contains(fragment))
            found << line.message;
    }
    return found;
}

// True only when a line has both this level and exactly this message.
bool CrmHarness::logged(int level, const QString &message) const
{
    for (const LogLine &line : m_log) {
        if (line.level == level && line.message == message)
            return true;
    }
    return false;
}

// Keeps the plugin and bus, and empties only what tests inspect.
void CrmHarness::clearRecords()
{
    m_log.clear();
    m_commands.clear();
}

void CrmHarness::onLogMessage(HomePluginInterface::ELogLevel level, QString writtenBy, QString message)
{
    m_log.append({level, writtenBy, message});
}
