/*
 * GUI tests for the main window's session handling: opening sessions through the home plugin,
 * switching between them with tool bar buttons, closing them by the agent or by their plugin,
 * auto-closing idle ones, and the exit question. Each test gets a fresh plugin factory and window
 * from init, and cleanup deletes both and resets three settings to false, so tests do not depend
 * on each other's order. Sessions are driven through the fixture's emit helpers on the loaded
 * plugin objects. Results are read back from the widget tree: dock visibility, button style
 * sheets, signal spies, recorded plugin calls and log lines.
 */
#include "datastore.h"
#include "mainwindow.h"
#include "modalquestion.h"
#include "plugins/pluginfactory.h"
#include "protocol/offerwords.h"
#include "protocol/settingskeys.h"
#include "sessionbutton.h"
#include "sessionbuttonstyle.h"
#include "shellfixture.h"
#include "testmain.h"

#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QToolBar>

using namespace ShellFixture;

// Holds the window and plugin objects created by init for one test. ModalQuestion prompts are
// answered through a hook that records each question's text and returns m_answer, so tests can
// check what would have been asked.
class TestSessions : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void homeDocksOfThePlugins();
    void creationOrderAndCurrent();
    void closingCurrentPicksSmallestId();
    void closingAnotherKeepsCurrent();
    void lastCloseShowsHome();
    void closedSessionDocksAreDeleted_data();
    void closedSessionDocksAreDeleted();
    void activeSessionIsNotClosed();
    void advancedSettingsCreateHidden();
    void fifthSessionWarns();
    void buttonsSwitchSessions();
    void homeActionAndSessionBar();
    void autoClose_data();
    void autoClose();
    void narrowWindowHidesActions();
    void closeBox_data();
    void closeBox();
    void logMenuSwitch();
    void agentNameOnceProvisioned();

private:
    // The default id is evaluated on every call, so each call without an id gets a fresh random
    // session id. The name becomes the offer's customer id, which visibleSessions later reads
    // back.
    QUuid open(const QString &name, bool show = true, const QUuid &id = QUuid::createUuid());
    // Looks a session's tool bar button up by session id; nullptr means the button is gone, which
    // is how tests detect a closed session.
    SessionButton *button(const QUuid &id) const;
    // Returns the customer ids of shown session docks, parsed from each dock's label text as JSON.
    QStringList visibleSessions() const;
    // True only when both the home dock and the event plugin's dock are visible.
    bool homeVisible() const;
    QAction *action(const char *name) const { return m_window->findChild<QAction *>(QLatin1String(name)); }
    QToolBar *sessionBar() const { return m_window->findChild<QToolBar *>(QStringLiteral("_sessionToolBar")); }

    MainWindow *m_window = nullptr;
    // Plugin objects looked up by name in init; init fails the test if any of the three is null.
    QObject *m_home = nullptr;
    QObject *m_session = nullptr;
    QObject *m_event = nullptr;
    // Text of every question the answerer hook was asked since init, in order.
    QStringList m_questions;
    // What the answerer hook returns; -1 stands for a question dismissed without pressing a
    // button, as the closeBox rows use it.
    int m_answer = -1;
};

namespace {

const QString CurrentStyle = QLatin1String(SessionButtonStyle::Current);
const QString BackgroundStyle = QLatin1String(SessionButtonStyle::Background);
const QString SwitchedAwayStyle = QLatin1String(SessionButtonStyle::SwitchedAway);
const QString RefusalText = QStringLiteral("<font color='black'> Sorry! Cannot close an active session </font>");

// Builds a session id whose last group is n padded to 12 decimal digits, for example numbered(3)
// gives {00000000-0000-4000-8000-000000000003}. This makes ids compare in the same order as n,
// which closingCurrentPicksSmallestId relies on.
QUuid numbered(int n)
{
    return QUuid(QStringLiteral("{00000000-0000-4000-8000-%1}").arg(n, 12, 10, QLatin1Char('0')));
}

} // namespace

void TestSessions::initTestCase()
{
    // Runs once for the whole test case: starts the core and enables the named home and event
    // plugins before any window exists.
    startCore();
    enablePlugins({QStringLiteral("KitHome")}, {QStringLiteral("KitEvent")});
}

void TestSessions::init()
{
    // A new factory per test, so plugins loaded for one test do not carry dock or session state
    // into the next.
    newPluginFactory();
    m_window = new MainWindow;
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    // Plugins are loaded only after the window is exposed, so the docks they add go into a shown
    // window.
    PluginFactory::instance()->loadPlugins();
    m_home = homePlugin(QStringLiteral("KitHome"));
    m_session = sessionPlugin(QStringLiteral("KitSession"));
    m_event = eventPlugin(QStringLiteral("KitEvent"));
    QVERIFY(m_home && m_session && m_event);
    m_questions.clear();
    m_answer = -1;
    // Replaces any modal dialog with this hook, so a prompt can never block the test.
    ModalQuestion::setAnswerer([this](const ModalQuestion &question) {
        m_questions << question.text;
        return m_answer;
    });
}

void TestSessions::cleanup()
{
    // Deletes the plugin factory before the window. The three keys reset below are the ones tests
    // switch on; AutoCloseTimeKey and the log menu keys are written by tests and not reset here.
    delete PluginFactory::instance();
    delete m_window;
    ModalQuestion::setAnswerer({});
    for (const char *key : {SettingsKeys::EnAdvSettingKey, SettingsKeys::AutoCloseSessionKey, SettingsKeys::SwitchSessionKey})
        writeSetting(key, false);
}

QUuid TestSessions::open(const QString &name, bool show, const QUuid &id)
{
    // The offer id is random and separate from the session id, so the same name may be opened
    // twice as different sessions.
    emitOffer(m_home, offer(QUuid::createUuid().toString(), name), false, show, id);
    return id;
}

SessionButton *TestSessions::button(const QUuid &id) const
{
    const QList<SessionButton *> buttons = m_window->findChildren<SessionButton *>();
    for (SessionButton *candidate : buttons) {
        if (candidate->sessionId() == id)
            return candidate;
    }
    return nullptr;
}

// The customer ids of the sessions whose session dock shows (each session names its customer).
QStringList TestSessions::visibleSessions() const
{
    QStringList shown;
    // Each session adds its own dock named after the session plugin, so several docks can share
    // this name.
    const QList<QDockWidget *> docks = m_window->findChildren<QDockWidget *>(QStringLiteral("KitSession"));
    for (QDockWidget *dock : docks) {
        if (dock->isVisible())
            shown << QJsonDocument::fromJson(dock->findChild<QLabel *>()->text().toUtf8())
                         .object()
                         .value(OfferKey::CustId)
                         .toString();
    }
    return shown;
}

bool TestSessions::homeVisible() const
{
    return m_window->findChild<QDockWidget *>(QStringLiteral("KitHome"))->isVisible()
        && m_window->findChild<QDockWidget *>(QStringLiteral("KitEvent"))->isVisible();
}

void TestSessions::homeDocksOfThePlugins()
{
    QTRY_VERIFY(homeVisible());
    QVERIFY(!sessionBar()->isVisible());
    QVERIFY(!action("actionhide")->isEnabled());
}

void TestSessions::creationOrderAndCurrent()
{
    const QUuid a = open(QStringLiteral("A"));
    const QUuid b = open(QStringLiteral("B"));
    const QUuid c = open(QStringLiteral("C"));
    QList<QUuid> barOrder;
    // The session bar holds one SessionButton per session; reading them in action order checks the
    // buttons are placed in creation order.
    for (QAction *entry : sessionBar()->actions())
        barOrder << qobject_cast<SessionButton *>(sessionBar()->widgetForAction(entry))->sessionId();
    QCOMPARE(barOrder, (QList<QUuid>{a, b, c}));
    QTRY_COMPARE(visibleSessions(), QStringList{QStringLiteral("C")});
    QVERIFY(!homeVisible());
    QCOMPARE(button(c)->styleSheet(), CurrentStyle);
    QCOMPARE(button(a)->styleSheet(), button(b)->styleSheet());
    QVERIFY(button(a)->styleSheet() != CurrentStyle);
    // One activeSessionChanged call per opened session, because each shown session becomes current
    // as it opens.
    QCOMPARE(calls(m_session, QStringLiteral("activeSessionChanged")).size(), 3);
}

void TestSessions::closingCurrentPicksSmallestId()
{
    // Opened in the order 1, 3, 2, so 2 is current. Closing it leaves 1 and 3, and the expected
    // result is 1: the smallest remaining id, not the most recently opened one.
    open(QStringLiteral("one"), true, numbered(1));
    open(QStringLiteral("three"), true, numbered(3));
    open(QStringLiteral("two"), true, numbered(2));
    QSignalSpy changed(m_window, &MainWindow::sessionChanged);
    QMetaObject::invokeMethod(m_home, "emitCloseSessionWidget", Q_ARG(QUuid, numbered(2)));
    QTRY_COMPARE(visibleSessions(), QStringList{QStringLiteral("one")});
    QCOMPARE(button(numbered(1))->styleSheet(), CurrentStyle);
    // The switch caused by closing the current session must not emit sessionChanged; only a button
    // press does, as buttonsSwitchSessions shows.
    QCOMPARE(changed.count(), 0);
    // The button goes away asynchronously, hence the retrying check.
    QTRY_VERIFY(!button(numbered(2)));
}

void TestSessions::closingAnotherKeepsCurrent()
{
    const QUuid first = open(QStringLiteral("first"));
    open(QStringLiteral("second"));
    QMetaObject::invokeMethod(m_home, "emitCloseSessionWidget", Q_ARG(QUuid, first));
    QTRY_VERIFY(!button(first));
    QTRY_COMPARE(visibleSessions(), QStringList{QStringLiteral("second")});
}

void TestSessions::lastCloseShowsHome()
{
    open(QStringLiteral("only"));
    QTRY_VERIFY(!homeVisible());
    // Spied only after the session is open, so the count covers just the switch back to home
    // caused by the close.
    QSignalSpy homeActive(m_window, &MainWindow::homePageActive);
    action("actionClose")->trigger();
    QTRY_VERIFY(homeVisible());
    QCOMPARE(homeActive.count(), 1);
    QCOMPARE(calls(m_event, QStringLiteral("homePageActive")).size(), 1);
    QVERIFY(!sessionBar()->isVisible());
    QVERIFY(!action("actionhide")->isEnabled());
    // Closing again with home current does nothing.
    action("actionClose")->trigger();
    QCOMPARE(homeActive.count(), 1);
}

// A closed session's docks go with it, its own and those the event plugins
// added: a panel kept alive would hold its page (and its GL context) all day.
void TestSessions::closedSessionDocksAreDeleted_data()
{
    QTest::addColumn<bool>("shown");
    QTest::newRow("shown, closed by the agent") << true;
    QTest::newRow("in the background, closed by its plugin") << false;
}

void TestSessions::closedSessionDocksAreDeleted()
{
    QFETCH(bool, shown);
    const QUuid id = open(QStringLiteral("closing"), shown);
    // QPointer turns null when the dock is deleted. Hiding the dock is not enough for these
    // checks.
    const QPointer<QDockWidget> panel = m_window->findChild<QDockWidget *>(QStringLiteral("KitSession"));
    // The extra dock that the event plugin adds for the session; it must be deleted along with the
    // session's own dock.
    const QPointer<QDockWidget> extra = m_window->findChild<QDockWidget *>(QStringLiteral("KitEventPanel"));
    QVERIFY(panel && extra);
    if (shown)
        action("actionClose")->trigger();
    else
        QMetaObject::invokeMethod(m_home, "emitCloseSessionWidget", Q_ARG(QUuid, id));
    QTRY_VERIFY(!button(id));
    QTRY_VERIFY(panel.isNull());
    QTRY_VERIFY(extra.isNull());
}

void TestSessions::activeSessionIsNotClosed()
{
    const QUuid id = open(QStringLiteral("busy"));
    // Marks the session active. Neither the plugin's close request nor actionClose may close it;
    // each one is refused with the same question instead.
    emitSessionState(m_session, id, true);
    QMetaObject::invokeMethod(m_home, "emitCloseSessionWidget", Q_ARG(QUuid, id));
    action("actionClose")->trigger();
    QCOMPARE(m_questions, (QStringList{RefusalText, RefusalText}));
    QVERIFY(button(id));
    // Once the plugin reports it idle, it can be closed.
    emitSessionState(m_session, id, false);
    action("actionClose")->trigger();
    QTRY_VERIFY(!button(id));
    // The close after the session goes idle asks no question, so the count stays at the two
    // refusals.
    QCOMPARE(m_questions.size(), 2);
}

void TestSessions::advancedSettingsCreateHidden()
{
    // With advanced settings on and SwitchSessionKey off, a new session opens in the background
    // even when asked to show. Home stays visible and the button gets the background style.
    writeSetting(SettingsKeys::EnAdvSettingKey, true);
    writeSetting(SettingsKeys::SwitchSessionKey, false);
    QSignalSpy changed(m_window, &MainWindow::sessionChanged);
    const QUuid id = open(QStringLiteral("background"), true);
    QTRY_VERIFY(homeVisible());
    QVERIFY(visibleSessions().isEmpty());
    QCOMPARE(button(id)->styleSheet(), BackgroundStyle);
    QCOMPARE(changed.count(), 0);
    QVERIFY(sessionBar()->isVisible());
}

void TestSessions::fifthSessionWarns()
{
    // logMark and logLinesSince limit the search to lines logged by this test.
    const int mark = logMark();
    for (int i = 1; i <= 4; ++i)
        open(QString::number(i));
    const QString warning = QStringLiteral("The session window count in Vexto has exceeded the recommended 5-session limit, "
                                           "causing potential slowness and performance drops, Current count ");
    QVERIFY(!logLinesSince(mark).join(QLatin1Char('\n')).contains(warning));
    // The warning first appears with the fifth session and is logged once. The line starts with
    // the level column and ends with the count 5 followed by a space.
    open(QStringLiteral("5"));
    const QStringList lines = logLinesSince(mark).filter(warning);
    QCOMPARE(lines.size(), 1);
    QVERIFY(lines.first().startsWith(QStringLiteral(" Warn  | ")));
    QVERIFY(lines.first().endsWith(warning + QStringLiteral("5 ")));
    QCOMPARE(m_window->findChildren<SessionButton *>().size(), 5);
}

void TestSessions::buttonsSwitchSessions()
{
    const QUuid first = open(QStringLiteral("first"));
    const QUuid second = open(QStringLiteral("second"));
    QSignalSpy changed(m_window, &MainWindow::sessionChanged);
    // Pressing the current session's button does nothing. Pressing another one switches to it,
    // emits sessionChanged once, and gives the left session the switched-away style rather than
    // the background style.
    QTest::mousePress(button(second), Qt::LeftButton);
    QCOMPARE(changed.count(), 0);
    QTest::mousePress(button(first), Qt::LeftButton);
    QCOMPARE(changed.count(), 1);
    // The session plugin's last recorded call must match this exact text, ending in the literal 4.
    QCOMPARE(calls(m_session, QStringLiteral("activeSessionChanged")).last(),
             QStringLiteral("activeSessionChanged %1 4").arg(first.toString()));
    QTRY_COMPARE(visibleSessions(), QStringList{QStringLiteral("first")});
    QCOMPARE(button(first)->styleSheet(), CurrentStyle);
    QCOMPARE(button(second)->styleSheet(), SwitchedAwayStyle);
}

void TestSessions::homeActionAndSessionBar()
{
    const QUuid id = open(QStringLiteral("work"));
    QSignalSpy homeActive(m_window, &MainWindow::homePageActive);
    // Every tool bar button takes the clicks at its place: nothing lies over it.
    auto *toolBar = m_window->findChild<QToolBar *>(QStringLiteral("toolBar"));
    // Hidden buttons are skipped; for each visible one, the widget at its centre must be the
    // button itself.
    for (QAction *shown : toolBar->actions()) {
        QWidget *button = toolBar->widgetForAction(shown);
        if (!button->isVisible())
            continue;
        const QPoint centre = button->mapToGlobal(button->rect().center());
        QCOMPARE(QApplication::widgetAt(centre), button);
    }
    // Under the mouse, the button's white glyph stays readable on what the hover draws.
    QWidget *home = toolBar->widgetForAction(action("actionHome"));
    // WA_UnderMouse is set only long enough to grab the hover look. The colour at pixel (1,1) must
    // reach a contrast of at least 3 against white, and the colour name is printed if it does not.
    home->setAttribute(Qt::WA_UnderMouse, true);
    const QColor hovered = home->grab().toImage().pixelColor(1, 1);
    home->setAttribute(Qt::WA_UnderMouse, false);
    QVERIFY2(contrast(hovered, Qt::white) >= 3, qPrintable(hovered.name()));
    QTest::mouseClick(home, Qt::LeftButton);
    QTRY_VERIFY(homeVisible());
    QVERIFY(visibleSessions().isEmpty());
    QCOMPARE(homeActive.count(), 1);
    // Pressing the session's button brings the session back from home.
    QTest::mousePress(button(id), Qt::LeftButton);
    QTRY_COMPARE(visibleSessions(), QStringList{QStringLiteral("work")});

    // actionhide toggles the session bar: the first trigger hides it and the second shows it
    // again.
    action("actionhide")->trigger();
    QVERIFY(!sessionBar()->isVisible());
    action("actionhide")->trigger();
    QVERIFY(sessionBar()->isVisible());
}

void TestSessions::autoClose_data()
{
    QTest::addColumn<bool>("autoCloseOn");
    QTest::newRow("auto-close on") << true;
    QTest::newRow("auto-close off") << false;
}

void TestSessions::autoClose()
{
    QFETCH(bool, autoCloseOn);
    writeSetting(SettingsKeys::EnAdvSettingKey, true);
    writeSetting(SettingsKeys::AutoCloseSessionKey, autoCloseOn);
    // A time setting of 1 makes the session close no sooner than 900 ms after it goes idle, and
    // within the 4000 ms wait.
    writeSetting(SettingsKeys::AutoCloseTimeKey, 1);
    // Four cases: ended goes active then idle; neverActive is reported idle without ever being
    // active; busy stays active; resumed goes active, idle, then active again. Only ended may
    // close.
    const QUuid ended = open(QStringLiteral("ended"));
    const QUuid neverActive = open(QStringLiteral("never active"));
    const QUuid busy = open(QStringLiteral("busy"));
    const QUuid resumed = open(QStringLiteral("resumed"));
    emitSessionState(m_session, busy, true);
    emitSessionState(m_session, neverActive, false);
    emitSessionState(m_session, resumed, true);
    emitSessionState(m_session, resumed, false);
    emitSessionState(m_session, resumed, true);
    // The clock starts just before ended's active-to-idle change, so the elapsed time measures the
    // delay from going idle.
    QElapsedTimer clock;
    clock.start();
    emitSessionState(m_session, ended, true);
    emitSessionState(m_session, ended, false);

    if (autoCloseOn) {
        QTRY_VERIFY_WITH_TIMEOUT(!button(ended), 4000);
        QVERIFY2(clock.elapsed() >= 900, qPrintable(QString::number(clock.elapsed())));
    }
    // With auto-close on, a further 300 ms checks that nothing else closes. With it off, 1500 ms
    // is longer than the 900 ms the on case needs, so ended must still be there.
    QTest::qWait(autoCloseOn ? 300 : 1500);
    QCOMPARE(bool(button(ended)), !autoCloseOn);
    QVERIFY(button(neverActive));
    QVERIFY(button(busy));
    QVERIFY(button(resumed));
    QVERIFY(m_questions.isEmpty());
}

void TestSessions::narrowWindowHidesActions()
{
    // The threshold is 610 pixels: at 609 the home and hide actions are hidden, and at 610 both
    // are shown.
    m_window->resize(609, 400);
    QTRY_COMPARE(m_window->width(), 609);
    QVERIFY(!action("actionHome")->isVisible());
    QVERIFY(!action("actionhide")->isVisible());
    m_window->resize(610, 400);
    QTRY_COMPARE(m_window->width(), 610);
    QVERIFY(action("actionHome")->isVisible());
    QVERIFY(action("actionhide")->isVisible());
}

void TestSessions::closeBox_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("logLine");
    QTest::addColumn<bool>("staysVisible");
    QTest::addColumn<bool>("tray");
    // Columns: the answer index the hook returns, the info line expected in the log (empty means
    // no line from the window class), whether the window stays visible, and whether a tray icon is
    // available.
    QTest::newRow("Exit") << 0 << "Core Application close request" << true << true;
    QTest::newRow("Restart") << 1 << "Restarting the application" << true << true;
    QTest::newRow("System Tray") << 2 << "Core Application running in system tray" << false << true;
    QTest::newRow("Cancel") << 3 << QString() << true << true;
    QTest::newRow("closed without a button") << -1 << QString() << true << true;
    // Hidden with no tray icon, the window could not be brought back.
    QTest::newRow("no tray: Exit") << 0 << "Core Application close request" << true << false;
    // Without a tray the buttons are Exit, Restart and Cancel, so answer 2 picks Cancel here. With
    // a tray, 2 picks System Tray.
    QTest::newRow("no tray: Cancel") << 2 << QString() << true << false;
}

void TestSessions::closeBox()
{
    QFETCH(int, answer);
    QFETCH(QString, logLine);
    QFETCH(bool, staysVisible);
    QFETCH(bool, tray);
    // Set before closing, because it decides whether the question offers System Tray.
    m_window->setTrayAvailable(tray);
    ModalQuestion asked;
    ModalQuestion::setAnswerer([&](const ModalQuestion &question) {
        asked = question;
        return answer;
    });
    QSignalSpy notified(m_window, &MainWindow::pushNotification);
    const int mark = logMark();
    m_window->close();
    QCOMPARE(asked.text, QStringLiteral("<font color='black'> Are you sure you want to exit Vexto ? </font>"));
    QStringList buttons;
    for (const ModalQuestion::Button &button : asked.buttons)
        buttons << button.text;
    const QStringList expected = tray ? QStringList{QStringLiteral("Exit"), QStringLiteral("Restart"),
                                                    QStringLiteral("System Tray"), QStringLiteral("Cancel")}
                                      : QStringList{QStringLiteral("Exit"), QStringLiteral("Restart"), QStringLiteral("Cancel")};
    QCOMPARE(buttons, expected);
    // Escape maps to the last button, Cancel, in both layouts: index 3 with a tray and 2 without.
    QCOMPARE(asked.escapeButton, expected.size() - 1);
    QCOMPARE(m_window->isVisible(), staysVisible);
    const QStringList lines = logLinesSince(mark);
    if (logLine.isEmpty())
        QVERIFY(lines.filter(QStringLiteral("MainWindow_Class")).isEmpty());
    else
        QVERIFY(lines.filter(QStringLiteral(" Info  | ")).filter(QStringLiteral("| MainWindow_Class          | ") + logLine + QLatin1Char(' ')).size() == 1);
    // Only moving to the tray hides the window. It also sends one notification saying it runs in
    // the tray, with false as the second argument.
    if (!staysVisible) {
        QCOMPARE(notified.count(), 1);
        QCOMPARE(notified.first().at(0).toString(), QStringLiteral("Vexto is running in system tray"));
        QCOMPARE(notified.first().at(1).toBool(), false);
    } else {
        QCOMPARE(notified.count(), 0);
    }
}

void TestSessions::logMenuSwitch()
{
    QAction *menu = action("actionMenu");
    QVERIFY(menu->isEnabled());
    // The menu is disabled only while both keys are true: DisableLogSettingsMenuKey alone leaves
    // it enabled. Clearing that key again through writeGroupInfo with a source tag enables it
    // again.
    writeSetting(SettingsKeys::DisableLogSettingsMenuKey, true);
    QVERIFY(menu->isEnabled());
    writeSetting(SettingsKeys::EnLogSettingMenuKey, true);
    QVERIFY(!menu->isEnabled());
    store()->writeGroupInfo(SettingsKeys::GeneralSettingGroup, {{SettingsKeys::DisableLogSettingsMenuKey, false}},
                            QStringLiteral("setting_qml"));
    QVERIFY(menu->isEnabled());
}

void TestSessions::agentNameOnceProvisioned()
{
    // The last name holds markup on purpose: the label must show it as plain text and must not
    // render it.
    store()->writeGroupInfo(SettingsKeys::AccountInfoGroup,
                            {{SettingsKeys::FirstNameKey, QStringLiteral("Ann")}, {SettingsKeys::LastNameKey, QStringLiteral("<b>Lee</b>")}},
                            QStringLiteral("ProvisioningUser_Class"));
    auto *statusBar = m_window->findChild<QToolBar *>(QStringLiteral("_statusToolBar"));
    const int before = statusBar->actions().size();
    // Three provisioning answers: two with 0 and one with 3. The status bar must still grow by
    // four actions only once.
    m_window->provisioningResponse(0);
    m_window->provisioningResponse(0);
    m_window->provisioningResponse(3);
    auto *name = m_window->findChild<QLabel *>(QStringLiteral("agentNameLabel"));
    QCOMPARE(name->text(), QStringLiteral(" Ann <b>Lee</b>"));
    QCOMPARE(name->textFormat(), Qt::PlainText);
    QTRY_VERIFY(name->isVisible());
    // Separator, name, separator, state clock: added once however often provisioning answers.
    QCOMPARE(statusBar->actions().size(), before + 4);
}

VEXTO_TEST_MAIN(TestSessions)
#include "tst_sessions.moc"
