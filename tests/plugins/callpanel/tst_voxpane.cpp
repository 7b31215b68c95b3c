// The built plugin file as the program loads it: metadata, the contract's
// answers, and the relays between the program and every panel.
#include "eventmanager.h"
#include "fakecallend.h"
#include "sessionplugininterface.h"

#include <QDockWidget>
#include <QJsonArray>
#include <QJsonObject>
#include <QMainWindow>
#include <QPluginLoader>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>

namespace {

// An outgoing-call offer whose item_uuid becomes the panel's call address.
QJsonDocument offer(const QUuid &call)
{
    return QJsonDocument(QJsonObject{{"item_uuid", call.toString()}, {"item_type", "CALL"},
                                     {"item_sub_type", "OUTGOING_CALL"}, {"cust_id", "100"}});
}

// Builds the offer-dialogue status document that the program hands to the plugin.
QJsonDocument status(const char *word, const QUuid &session)
{
    return QJsonDocument(QJsonObject{{"status", word}, {"session_uuid", session.toString()}});
}

} // namespace

// All functions share the one plugin instance loaded in initTestCase. Each test sets eventManager
// and completionModel, then resets them to nullptr before its bus and model go out of scope.
class TestVoxpane : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void metadataAndContract();
    void notificationsReachEveryPanel();
    void reportsReachTheProgramAfterTheSlot();

private:
    QPluginLoader m_loader;
    SessionPluginInterface *m_plugin = nullptr;
};

void TestVoxpane::initTestCase()
{
    // The path is built from the build-time bin directory macro.
    m_loader.setFileName(QStringLiteral(VEXTO_BIN_DIR "/QvPlugins/SessionPlugin/Voxpane.so"));
    QVERIFY2(m_loader.load(), qPrintable(m_loader.errorString()));
    // If the instance does not implement the interface, the cast yields null and the check below
    // fails.
    m_plugin = qobject_cast<SessionPluginInterface *>(m_loader.instance());
    QVERIFY(m_plugin);
}

void TestVoxpane::metadataAndContract()
{
    const QJsonObject meta = m_loader.metaData();
    QCOMPARE(meta.value("IID").toString(), QString(VEXTO_SESSION_PLUGIN_IID));
    QCOMPARE(meta.value("className").toString(), QString("Voxpane"));
    QCOMPARE(meta.value("MetaData").toObject(), (QJsonObject{{"Keys", QJsonArray()}}));
    QCOMPARE(m_loader.instance(), static_cast<QObject *>(m_plugin));
    QCOMPARE(m_plugin->pluginName(), QString("CallSessionPlugin"));
    QCOMPARE(m_plugin->sessionWidgetArea(), 4);
}

void TestVoxpane::notificationsReachEveryPanel()
{
    EventManager bus;
    FakeCallEnd softphone(&bus);
    QStandardItemModel model;
    m_plugin->eventManager = &bus;
    m_plugin->completionModel = &model;
    QMainWindow window;
    const QUuid firstSession = QUuid::createUuid();
    const QUuid firstCall = QUuid::createUuid();
    const QUuid secondSession = QUuid::createUuid();
    QWidget *first = m_plugin->createSessionWidget(offer(firstCall), firstSession, &window);
    QWidget *second = m_plugin->createSessionWidget(offer(QUuid::createUuid()), secondSession, &window);
    QVERIFY(qobject_cast<QDockWidget *>(first));
    QVERIFY(second);

    // The second session comes to the front: only the first holds its call.
    m_plugin->activeSessionChanged(secondSession, SessionPluginInterface::OFFER_ACCEPTED);
    QCOMPARE(softphone.names(), QStringList{"hold"});
    QCOMPARE(softphone.requests.first().info.value("call_uuid").toUuid(), firstCall);
    // SESSION_SELECTED brings no new hold, so the request count stays at one.
    m_plugin->activeSessionChanged(secondSession, SessionPluginInterface::SESSION_SELECTED);
    QCOMPARE(softphone.requests.size(), 1);

    QSignalSpy reports(m_plugin, SIGNAL(changeSessionState(QUuid, bool)));
    m_plugin->offerDialogueStatus(status("session_created", secondSession));
    // The report is awaited in the event loop rather than checked straight after the call.
    QVERIFY(reports.wait(1000));
    QCOMPARE(reports.size(), 1);
    QCOMPARE(reports.first().at(0).toUuid(), secondSession);
    QCOMPARE(reports.first().at(1).toBool(), true);

    // Slots that the plugin leaves alone.
    m_plugin->sessionPluginLoadStatus(SessionPluginInterface::STATUS_LOADED);
    m_plugin->signalFromSockets(QUuid::createUuid(), QJsonDocument(QJsonObject{{"event_class", "call"}}));
    m_plugin->httpServerRequest(nullptr, nullptr);
    QCOMPARE(softphone.requests.size(), 1);
    // The panels are deleted while the bus still exists.
    delete first;
    delete second;
    m_plugin->eventManager = nullptr;
    m_plugin->completionModel = nullptr;
}

void TestVoxpane::reportsReachTheProgramAfterTheSlot()
{
    EventManager bus;
    FakeCallEnd softphone(&bus);
    m_plugin->eventManager = &bus;
    const QUuid session = QUuid::createUuid();
    const QUuid call = QUuid::createUuid();
    QWidget *panel = m_plugin->createSessionWidget(offer(call), session, nullptr);
    QSignalSpy reports(m_plugin, SIGNAL(changeSessionState(QUuid, bool)));
    // Ending the panel's only live call leads to an inactive report, but it is queued: the spy is
    // empty right after the send, and the report arrives only once wait() runs the event loop.
    softphone.send(call, "call_state", {{"call_uuid", call}, {"state", 3}, {"sip_code", 200}});
    // Queued: nothing yet inside the delivery, the report once the loop runs.
    QVERIFY(reports.isEmpty());
    QVERIFY(reports.wait(1000));
    QCOMPARE(reports.first().at(1).toBool(), false);
    delete panel;
    m_plugin->eventManager = nullptr;
}

QTEST_MAIN(TestVoxpane)
#include "tst_voxpane.moc"
