/*
 * Drives one UI instance through provisioning answers and the plugin traffic that follows,
 * checking log-level handling, the tray menu, relays between plugins and sockets, notifications,
 * ring-tone requests and the settings page. initTestCase builds the UI with a PlayerDouble wired
 * in both directions by queued connections, so player requests and reports only arrive once the
 * event loop runs, which is why many checks use the QTRY_ waits. The tests share state and rely on
 * Qt Test running them in declaration order: firstAnswerSwitchesTheShellOn fills m_home and
 * m_session for the later tests, and each test sees the plugins, settings and windows left by
 * earlier ones.
 */
#include "datastore.h"
#include "logging/logger.h"
#include "mainwindow.h"
#include "offerui.h"
#include "plugins/pluginfactory.h"
#include "popup.h"
#include "protocol/offerwords.h"
#include "protocol/settingskeys.h"
#include "shellfixture.h"
#include "stubhomeplugin.h"
#include "testmain.h"
#include "traymanager.h"
#include "ui.h"
#include "ui_setting.h"

#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>

using namespace ShellFixture;

namespace {

// Stands in for the ring-tone player: the same signal and slot, connected
// queued as start-up connects the real one.
class PlayerDouble : public QObject
{
    Q_OBJECT
public:
    // Each changeRingState call appends its (state, file) pair in arrival order; tests clear the
    // list before use and compare it whole.
    QList<QPair<int, QString>> requests;

signals:
    // The tests emit this to fake the player's reports; initTestCase relays it to
    // UI::ringStateChanged.
    void ringStateChanged(AudioDevice::ERingState ringState);

public slots:
    void changeRingState(AudioDevice::ERingState ringState, QString audioFile)
    {
        requests.append({ringState, audioFile});
    }
};

// Implements the home contract without declaring its signals and slots to Qt,
// so nothing can be connected to it by signature.
class MuteHomePlugin : public StubHomePlugin
{
public:
    // Only the name is overridden; failedConnectionIsLogged hands this object to the factory and
    // counts the connections that fail.
    QString pluginName() override { return QStringLiteral("Mute"); }
};

// Builds the pair that PlayerDouble records; the default empty tone matches requests whose file
// argument was an empty QString.
QPair<int, QString> request(int state, const QString &tone = QString())
{
    return {state, tone};
}

} // namespace

class TestUI : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void firstAnswerSwitchesTheShellOn();
    void repeatedAnswerSetsUpOnce();
    void logLevelFollowsOtherWriters();
    void contractConnectionsHold();
    void pluginRelays();
    void notifications();
    void ringRepeatsUntilStopped();
    void ringOffFromTheOfferPopup();
    void failedConnectionIsLogged();
    void serverLinkState();
    void qmlTypesForPluginPages();

private:
    // Entries the plugin recorded for ringtoneStateChanged, such as "ringtoneStateChanged(1)";
    // tests skip past a saved count to see only their own.
    QStringList ringCalls(QObject *plugin) const { return calls(plugin, QStringLiteral("ringtoneStateChanged")); }

    TrayManager m_tray;
    // Stays false when the tray could not start; the tray checks then end their test with QSKIP.
    bool m_trayRunning = false;
    PlayerDouble m_player;
    UI *m_ui = nullptr;
    // Log position taken before the UI is constructed, so contractConnectionsHold also sees
    // connection failures from construction.
    int m_startMark = 0;
    // Set by firstAnswerSwitchesTheShellOn and used by every later test, so those tests need it to
    // have run first.
    QObject *m_home = nullptr;
    QObject *m_session = nullptr;
};

void TestUI::initTestCase()
{
    // QSignalSpy and queued delivery need this type registered to carry screen-pop properties; the
    // name is the normalized spelling without the space.
    qRegisterMetaType<QHash<QString, QString>>("QHash<QString,QString>");
    startCore();
    m_trayRunning = m_tray.start();
    enablePlugins({QStringLiteral("KitHome")}, {QStringLiteral("KitEvent")});
    newPluginFactory();
    m_startMark = logMark();
    m_ui = new UI;
    // Both directions are queued like the real player, so a request reaches m_player.requests only
    // after control returns to the event loop.
    connect(m_ui, &UI::changeRingState, &m_player, &PlayerDouble::changeRingState, Qt::QueuedConnection);
    connect(&m_player, &PlayerDouble::ringStateChanged, m_ui, &UI::ringStateChanged, Qt::QueuedConnection);
    m_ui->showMainWindow();
    QVERIFY(topLevel<MainWindow>());
    QVERIFY(topLevel<MainWindow>()->isVisible());
}

void TestUI::cleanupTestCase()
{
    delete PluginFactory::instance();
    delete m_ui;
}

void TestUI::firstAnswerSwitchesTheShellOn()
{
    // The key must be unset before the first answer, so the write checked below is the UI's own.
    QVERIFY(!store()->getData(SettingsKeys::GeneralSettingGroup, SettingsKeys::LogLevelKey).isValid());
    QSignalSpy written(store(), &DataStore::keyValueChanged);
    m_ui->provisioningResponse(3, 107, QStringLiteral("Aborted by user "), {});

    QCOMPARE(logger()->logLevel(), int(LogLevel::Info));
    QCOMPARE(store()->getData(SettingsKeys::GeneralSettingGroup, SettingsKeys::LogLevelKey).toInt(), 2);
    // The first keyValueChanged carries group, key and writer name, so the default level is
    // recorded as written by UI_Class.
    QCOMPARE(written.first(), (QVariantList{QStringLiteral("general_setting"), QStringLiteral("log_level"),
                                            QStringLiteral("UI_Class")}));
    m_home = homePlugin(QStringLiteral("KitHome"));
    m_session = sessionPlugin(QStringLiteral("KitSession"));
    QVERIFY(m_home && m_session);
    // One loading round so far; repeatedAnswerSetsUpOnce counts on from here.
    QCOMPARE(calls(m_home, QStringLiteral("pluginLoadingComplete")).size(), 1);
    if (!m_trayRunning)
        QSKIP("another tray holds the display's tray selection: the tray icon and its menu go unchecked");
    // The icon registers asynchronously, so the count is polled until exactly one icon belongs to
    // this process.
    QTRY_COMPARE(m_tray.liveIcons(QCoreApplication::applicationPid()).size(), 1);
    // The tray menu offers the settings, built when first opened.
    QStringList entries;
    QList<QAction *> actions;
    // The tray menu is a top-level QMenu recognised by Quit as its first entry; if several match,
    // the last one found is used.
    const QList<QWidget *> windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        auto *menu = qobject_cast<QMenu *>(window);
        if (menu && !menu->actions().isEmpty() && menu->actions().first()->text() == QLatin1String("Quit"))
            actions = menu->actions();
    }
    for (QAction *action : qAsConst(actions))
        entries << action->text();
    QCOMPARE(entries, (QStringList{QStringLiteral("Quit"), QStringLiteral("Settings"), QStringLiteral("Vexto")}));
    QVERIFY(!topLevel<UI_Setting>());
    // Index 1 is Settings, by the order checked above; no UI_Setting window exists before this
    // trigger.
    actions.at(1)->trigger();
    QVERIFY(topLevel<UI_Setting>()->isVisible());
    // Built after the answer, the page still hears it.
    QCOMPARE(topLevel<UI_Setting>()->rootObject()->property("firstTimePageLoad").toBool(), false);
    topLevel<UI_Setting>()->hide();
}

void TestUI::repeatedAnswerSetsUpOnce()
{
    // Two more answers make three since the start of the run.
    m_ui->provisioningResponse(0, 0, QString(), {});
    m_ui->provisioningResponse(3, 107, QStringLiteral("Aborted by user "), {});
    // Loading rounds repeat; plugins, relays and the tray icon are set up once.
    QCOMPARE(calls(m_home, QStringLiteral("pluginLoadingComplete")).size(), 3);
    QCOMPARE(calls(m_home, QStringLiteral("homePluginLoadStatus")).size(), 1);
    if (!m_trayRunning)
        QSKIP("another tray holds the display's tray selection");
    // Gives a second icon time to appear before the count is checked again.
    QTest::qWait(300);
    QCOMPARE(m_tray.liveIcons(QCoreApplication::applicationPid()).size(), 1);
}

void TestUI::logLevelFollowsOtherWriters()
{
    store()->writeInfo(SettingsKeys::GeneralSettingGroup, SettingsKeys::LogLevelKey, 4, QStringLiteral("setting_qml"));
    QCOMPARE(logger()->logLevel(), 4);
    // A write tagged UI_Class is stored but ignored by the logger: the level stays 4 from the
    // setting_qml write, while the next setting_qml write of 0 takes effect.
    store()->writeInfo(SettingsKeys::GeneralSettingGroup, SettingsKeys::LogLevelKey, 1, QStringLiteral("UI_Class"));
    QCOMPARE(logger()->logLevel(), 4);
    store()->writeInfo(SettingsKeys::GeneralSettingGroup, SettingsKeys::LogLevelKey, 0, QStringLiteral("setting_qml"));
    QCOMPARE(logger()->logLevel(), 0);
}

void TestUI::contractConnectionsHold()
{
    // Every "Failed to connect" line since the UI was built fails the test, and the message lists
    // them all.
    const QStringList failures = logLinesSince(m_startMark).filter(QStringLiteral("Failed to connect"));
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
}

void TestUI::pluginRelays()
{
    QSignalSpy toSocket(m_ui, &UI::signalToSocket);
    QSignalSpy toSockets(m_ui, &UI::eventToSockets);
    QSignalSpy screenPops(m_ui, &UI::screenPop);
    const QUuid socket = QUuid::createUuid();
    const QJsonDocument message(QJsonObject{{QStringLiteral("event_class"), QStringLiteral("kithome")}});

    // With both objects in this thread the default connection is direct, so the relay has happened
    // when the counts are read.
    QMetaObject::invokeMethod(m_home, "emitSendMessageToSocket", Q_ARG(QUuid, socket), Q_ARG(QJsonDocument, message));
    QCOMPARE(toSocket.count(), 1);
    QCOMPARE(toSocket.first().at(0).toUuid(), socket);
    QCOMPARE(toSocket.first().at(1).value<QJsonDocument>(), message);

    QMetaObject::invokeMethod(m_home, "emitPublishEventToSockets", Q_ARG(QString, QStringLiteral("kithome")),
                              Q_ARG(QJsonDocument, message));
    QMetaObject::invokeMethod(m_session, "emitPublishEventToSockets", Q_ARG(QString, QStringLiteral("kithome")),
                              Q_ARG(QJsonDocument, message));
    // One publish from the home plugin and one from the session plugin both reach eventToSockets,
    // 2 in all.
    QCOMPARE(toSockets.count(), 2);

    emit m_ui->signalFromSockets(socket, message);
    // The stub records call name, UUID without braces and compact JSON separated by spaces; a
    // single entry shows one relay despite three answers.
    QCOMPARE(calls(m_home, QStringLiteral("signalFromSockets")),
             QStringList{QStringLiteral("signalFromSockets ") + socket.toString(QUuid::WithoutBraces) + QLatin1Char(' ')
                         + QString::fromUtf8(message.toJson(QJsonDocument::Compact))});
    QCOMPARE(calls(m_session, QStringLiteral("signalFromSockets")).size(), 1);

    const QUuid item = QUuid::createUuid();
    QMetaObject::invokeMethod(m_home, "emitScreenPop", Q_ARG(QString, QStringLiteral("CALL")),
                              Q_ARG(QString, QStringLiteral("Incoming_Ringing")),
                              Q_ARG(QVariantMap, (QVariantMap{{QStringLiteral("n"), QStringLiteral("1001")}})),
                              Q_ARG(QUuid, item));
    QCOMPARE(screenPops.count(), 1);
    QCOMPARE(screenPops.first().at(1).toString(), QStringLiteral("Incoming_Ringing"));
    // The QVariantMap sent by the plugin arrives at screenPop as a QHash<QString,QString> holding
    // the same pair.
    QCOMPARE((screenPops.first().at(2).value<QHash<QString, QString>>()),
             (QHash<QString, QString>{{QStringLiteral("n"), QStringLiteral("1001")}}));
    QCOMPARE(screenPops.first().at(3).toUuid(), item);

    // Screen pops for the pages of the event plugins, once each however often provisioning answered.
    QObject *event = eventPlugin(QStringLiteral("KitEvent"));
    const QUrl page(QStringLiteral("http://127.0.0.1/crm?n=1001"));
    // Each page pop must reach the event plugin exactly once, which fails if relays were connected
    // once per provisioning answer.
    emit m_ui->homePageScreenPop(page, item, QStringLiteral("CRM"));
    emit m_ui->sessionPageScreenPop(page, item, QStringLiteral("CRM"));
    QCOMPARE(calls(event, QStringLiteral("homePageScreenPop")),
             QStringList{QStringLiteral("homePageScreenPop %1 %2 CRM").arg(page.toString(), item.toString())});
    QCOMPARE(calls(event, QStringLiteral("sessionPageScreenPop")),
             QStringList{QStringLiteral("sessionPageScreenPop %1 %2 CRM").arg(page.toString(), item.toString())});

    // Null request and response pointers are still relayed, once to each plugin.
    emit m_ui->httpServerRequest(nullptr, nullptr);
    QCOMPARE(calls(m_home, QStringLiteral("httpServerRequest")).size(), 1);
    QCOMPARE(calls(m_session, QStringLiteral("httpServerRequest")).size(), 1);
}

void TestUI::notifications()
{
    m_player.requests.clear();
    // With the flag false the toast shows but no ring request follows; the 50 ms wait gives a
    // queued request time to arrive.
    QMetaObject::invokeMethod(m_home, "emitPushNotification", Q_ARG(QString, QStringLiteral("<i>Queue</i> full")),
                              Q_ARG(bool, false));
    auto *toast = topLevel<PopUp>();
    QVERIFY(toast && toast->isVisible());
    // The label shows the text as passed, markup included.
    QCOMPARE(toast->findChild<QLabel *>()->text(), QStringLiteral("<i>Queue</i> full"));
    QTest::qWait(50);
    QVERIFY(m_player.requests.isEmpty());

    // The same toast is reused with new text; with the flag true one request (0,
    // Private_Notification) reaches the player.
    m_ui->pushNotification(QStringLiteral("Saved note"), true);
    QCOMPARE(toast->findChild<QLabel *>()->text(), QStringLiteral("Saved note"));
    QTRY_COMPARE(m_player.requests, (QList<QPair<int, QString>>{request(0, QStringLiteral("Private_Notification"))}));
}

void TestUI::ringRepeatsUntilStopped()
{
    m_player.requests.clear();
    const int before = ringCalls(m_home).size();
    // Start with state 0, repeat true and no file: the player gets request(0).
    QMetaObject::invokeMethod(m_home, "emitChangeRingToneState", Q_ARG(int, 0), Q_ARG(bool, true), Q_ARG(QString, QString()));
    QTRY_COMPARE(m_player.requests, (QList<QPair<int, QString>>{request(0)}));

    // The tone ran through: the player stops its output and reports 1; the ring starts again.
    emit m_player.ringStateChanged(AudioDevice::RING_STOP);
    QTRY_COMPARE(m_player.requests.size(), 2);
    QCOMPARE(m_player.requests.last(), request(0));
    QCOMPARE(ringCalls(m_home).mid(before), QStringList{QStringLiteral("ringtoneStateChanged(1)")});

    // A report of 0 (the end of a tone) replays nothing by itself.
    emit m_player.ringStateChanged(AudioDevice::RING_PLAY);
    // Both reports are forwarded to the plugin, two entries past the saved count, while the player
    // still has only two requests.
    QTRY_COMPARE(ringCalls(m_home).size(), before + 2);
    QCOMPARE(m_player.requests.size(), 2);

    // Stop request with repeat false gives request(1); the next RING_STOP is still forwarded but
    // replays nothing, the size staying 3 after 50 ms.
    QMetaObject::invokeMethod(m_home, "emitChangeRingToneState", Q_ARG(int, 1), Q_ARG(bool, false), Q_ARG(QString, QString()));
    QTRY_COMPARE(m_player.requests.size(), 3);
    QCOMPARE(m_player.requests.last(), request(1));
    emit m_player.ringStateChanged(AudioDevice::RING_STOP);
    QTRY_COMPARE(ringCalls(m_home).size(), before + 3);
    QTest::qWait(50);
    QCOMPARE(m_player.requests.size(), 3);
}

void TestUI::ringOffFromTheOfferPopup()
{
    m_player.requests.clear();
    // The tone name reaches the player as the file argument, giving request(0, Toy).
    QMetaObject::invokeMethod(m_home, "emitChangeRingToneState", Q_ARG(int, 0), Q_ARG(bool, true),
                              Q_ARG(QString, QStringLiteral("Toy")));
    emitOffer(m_home, offer(QUuid::createUuid().toString()), true, false, QUuid::createUuid());
    OfferUI *popup = topLevel<MainWindow>()->findChild<OfferUI *>();
    QVERIFY(popup);
    // Clicking ringToneOff in the offer popup sends the stop request.
    QTest::mouseClick(popup->findChild<QPushButton *>(QStringLiteral("ringToneOff")), Qt::LeftButton);
    // One stop request: the relays were not connected twice by the repeated answers.
    QTRY_COMPARE(m_player.requests, (QList<QPair<int, QString>>{request(0, QStringLiteral("Toy")), request(1)}));
    // With the ring stopped, the player's stop report must not start it again.
    emit m_player.ringStateChanged(AudioDevice::RING_STOP);
    QTest::qWait(50);
    QCOMPARE(m_player.requests.size(), 2);
    // The offer opened above is ended with its reject button before the test returns.
    QTest::mouseClick(popup->findChild<QPushButton *>(QStringLiteral("rejectButton")), Qt::LeftButton);
}

void TestUI::failedConnectionIsLogged()
{
    // Lives on the stack until the test ends, after the factory signal below has been handled.
    MuteHomePlugin mute;
    const int mark = logMark();
    // Emitting the factory's own signal makes the UI and main window try to connect to this plugin
    // as if it had just loaded.
    emit PluginFactory::instance()->homePluginLoaded(&mute);
    const QStringList failures = logLinesSince(mark).filter(QStringLiteral("Failed to connect"));
    // Eight failures logged by UI_Class and three by MainWindow_Class, matched with their padded
    // module column; every line must be error level.
    QCOMPARE(failures.filter(QStringLiteral("| UI_Class                  | ")).size(), 8);
    QCOMPARE(failures.filter(QStringLiteral("| MainWindow_Class          | ")).size(), 3);
    for (const QString &line : failures)
        QVERIFY2(line.startsWith(QStringLiteral(" Error | ")), qPrintable(line));
    // Exactly one failure names the offerItem signature, spaces as spelled in the connect call.
    QVERIFY(failures.filter(QStringLiteral("offerItem(const QJsonDocument &,const bool &,const bool &, const QUuid &)")).size() == 1);
}

void TestUI::serverLinkState()
{
    QSignalSpy state(m_ui, &UI::_agentManConnState);
    // SES_CONNECTED goes out as a QVariant holding 2.
    m_ui->agentManConnState(AgentManager::SES_CONNECTED);
    QCOMPARE(state.count(), 1);
    QCOMPARE(state.first().first().value<QVariant>().toInt(), 2);

    // A settings window opened later shows the latest state and the settings loaded at the start.
    m_ui->showSetting();
    auto *setting = topLevel<UI_Setting>();
    QVERIFY(setting);
    QCOMPARE(setting->rootObject()->property("txAMstate").toInt(), 2);
    QCOMPARE(setting->rootObject()->property("firstTimePageLoad").toBool(), false);
    setting->hide();
}

void TestUI::qmlTypesForPluginPages()
{
    QQmlEngine engine;
    QQmlComponent page(&engine);
    // The three imports must resolve for the component to be ready; the root reads a row count
    // from SettingListModel to show that name resolves in QML.
    page.setData("import Corvalent.UserStatus 1.0\nimport Corvalent.SqlModels 1.0\nimport Setting_Model 1.0\n"
                 "UserStatus { property int pages: SettingListModel.rowCount() }\n", QUrl());
    QVERIFY2(page.isReady(), qPrintable(page.errorString()));
    // create() gives ownership to the caller; the scoped pointer deletes the object when the test
    // ends.
    QScopedPointer<QObject> status(page.create());
    QVERIFY(status);
    // The created root's C++ class must be UserStatus.
    QVERIFY(status->inherits("UserStatus"));
}

VEXTO_TEST_MAIN(TestUI)
#include "tst_ui.moc"
