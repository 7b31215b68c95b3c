/*
 * Tests the main window's agent-state button: its menu, rebuilt from the states list of the status
 * settings group, what choosing an entry emits, the state text and elapsed-time clock beside it,
 * the keys that open the menu, and the relay between the shell UI and its window. Each test gets a
 * fresh MainWindow, built after the state timer setting is turned off and deleted afterwards.
 * Menus are compared as lines of text, with "Group/Entry" for submenu entries, so a single list
 * checks both order and grouping.
 */
#include "datastore.h"
#include "mainwindow.h"
#include "protocol/settingskeys.h"
#include "shellfixture.h"
#include "testmain.h"
#include "ui.h"

#include <QAction>
#include <QDateTime>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QToolBar>

using namespace ShellFixture;

namespace {

const QString Test = QStringLiteral("test");

// The menu as text: top-level entries, and "Group/Entry" for those of a submenu.
QStringList describe(const QMenu *menu)
{
    QStringList entries;
    const QList<QAction *> actions = menu->actions();
    for (const QAction *action : actions) {
        if (!action->menu()) {
            entries << action->text();
            continue;
        }
        // With "Break >> Lunch" and "Break >> Tea" under a Break submenu, this yields
        // "Break/Lunch" and "Break/Tea".
        const QList<QAction *> inner = action->menu()->actions();
        for (const QAction *entry : inner)
            entries << action->menu()->title() + QLatin1Char('/') + entry->text();
    }
    return entries;
}

// Follows a path as describe writes it: "Break/Lunch" matches the Break submenu by its title
// prefix and then looks for "Lunch" inside it, while plain text matches only a top-level entry.
QAction *entry(const QMenu *menu, const QString &path)
{
    const QList<QAction *> actions = menu->actions();
    for (QAction *action : actions) {
        if (!action->menu() && action->text() == path)
            return action;
        if (action->menu() && path.startsWith(action->menu()->title() + QLatin1Char('/')))
            return entry(action->menu(), path.section(QLatin1Char('/'), 1));
    }
    return nullptr;
}

} // namespace

class TestAgentStateMenu : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void buttonBeforeAnyState();
    void menuFromTheStatesList_data();
    void menuFromTheStatesList();
    void wholeGroupWriteRebuilds();
    void choosingSendsTheEntryText();
    void stateOnTheButtonAndClock();
    void clockOffShowsOnlyTheButton();
    void keysOpenTheMenu_data();
    void keysOpenTheMenu();
    void shellRelaysBothWays();

private:
    // Writes only the states list key, unlike wholeGroupWriteRebuilds, which writes the whole
    // group at once.
    void writeStates(const QString &text)
    {
        store()->writeInfo(SettingsKeys::StatusGroup, SettingsKeys::StatesListKey, text, Test);
    }
    // Looked up by object name on every call instead of being stored, so tests always reach the
    // widgets of the current m_window.
    QPushButton *button() const { return m_window->findChild<QPushButton *>(QStringLiteral("agentStateButton")); }
    QLabel *clock() const { return m_window->findChild<QLabel *>(QStringLiteral("stateClockLabel")); }

    MainWindow *m_window = nullptr;
};

void TestAgentStateMenu::initTestCase()
{
    startCore();
    newPluginFactory();
}

void TestAgentStateMenu::init()
{
    // Written before the window is built, so every test starts with the clock off;
    // stateOnTheButtonAndClock turns it on itself.
    writeSetting(SettingsKeys::ShowStateTimerKey, false);
    m_window = new MainWindow;
}

void TestAgentStateMenu::cleanup()
{
    delete m_window;
}

void TestAgentStateMenu::buttonBeforeAnyState()
{
    QPushButton *stateButton = button();
    QVERIFY(stateButton);
    QCOMPARE(stateButton->text(), QStringLiteral(" Status  "));
    QCOMPARE(stateButton->toolTip(), QStringLiteral("Click here to change status"));
    QCOMPARE(stateButton->styleSheet(),
             QStringLiteral("QPushButton {background: transparent; border: none; font: bold;  color: white;font-size: 14px;}"));
    QVERIFY(stateButton->menu());
    QVERIFY(stateButton->menu()->actions().isEmpty());
    auto *statusBar = m_window->findChild<QToolBar *>(QStringLiteral("_statusToolBar"));
    // The button must be the widget of the status toolbar's last action.
    QVERIFY(statusBar->widgetForAction(statusBar->actions().last()) == stateButton);
}

void TestAgentStateMenu::menuFromTheStatesList_data()
{
    QTest::addColumn<QString>("statesList");
    QTest::addColumn<QStringList>("menu");
    // Keys are taken in numeric order 1, 2, 3, 4, 10, so "10" comes after "4". Entries of one
    // group gather in the submenu created where that group first appears, which puts Tea beside
    // Lunch. "Break >> Lunch" is split and trimmed into group Break and entry Lunch, and
    // "Meeting>>" gives a Meeting group with one empty entry.
    QTest::newRow("groups, numeric order")
        << QStringLiteral("{\"1\":{\"status_text\":\"Available\"},\"2\":{\"status_text\":\"Break >> Lunch\"},"
                          "\"3\":{\"status_text\":\"Training\"},\"10\":{\"status_text\":\"Break >> Tea\"},"
                          "\"4\":{\"status_text\":\"Meeting>>\"}}")
        << QStringList{QStringLiteral("Available"), QStringLiteral("Break/Lunch"), QStringLiteral("Break/Tea"),
                       QStringLiteral("Training"), QStringLiteral("Meeting/")};
    QTest::newRow("blanks kept without a group")
        << QStringLiteral("{\"1\":{\"status_text\":\" Ready \"}}") << QStringList{QStringLiteral(" Ready ")};
    // Text that cannot be parsed leaves an empty menu rather than the entries of the previous
    // write.
    QTest::newRow("not json") << QStringLiteral("{\"1\":") << QStringList();
}

void TestAgentStateMenu::menuFromTheStatesList()
{
    QFETCH(QString, statesList);
    QFETCH(QStringList, menu);
    // An earlier list is written first, so each row also proves the menu is replaced rather than
    // appended to.
    writeStates(QStringLiteral("{\"9\":{\"status_text\":\"Old\"}}"));
    writeStates(statesList);
    QCOMPARE(describe(button()->menu()), menu);
}

void TestAgentStateMenu::wholeGroupWriteRebuilds()
{
    // A write of the whole group must rebuild the menu just as a single-key write does.
    store()->writeGroupInfo(
        SettingsKeys::StatusGroup,
        {{SettingsKeys::StatesListKey, QStringLiteral("{\"1\":{\"status_text\":\"Away >> Lunch\"}}")}}, Test);
    QCOMPARE(describe(button()->menu()), QStringList{QStringLiteral("Away/Lunch")});
    // The old submenus go with a rebuild.
    writeStates(QStringLiteral("{\"1\":{\"status_text\":\"Ready\"}}"));
    // After a rebuild without groups, no submenu remains as a child of the menu.
    QCOMPARE(button()->menu()->findChildren<QMenu *>().size(), 0);
}

void TestAgentStateMenu::choosingSendsTheEntryText()
{
    writeStates(QStringLiteral("{\"1\":{\"status_text\":\" Ready \"},\"2\":{\"status_text\":\"Break >> Lunch\"}}"));
    QSignalSpy chosen(m_window, &MainWindow::changeState);
    entry(button()->menu(), QStringLiteral("Break/Lunch"))->trigger();
    entry(button()->menu(), QStringLiteral(" Ready "))->trigger();
    QCOMPARE(chosen.count(), 2);
    // The signal carries only the entry part, without the group, and keeps the blanks of an
    // ungrouped entry.
    QCOMPARE(chosen.at(0).at(0).toString(), QStringLiteral("Lunch"));
    QCOMPARE(chosen.at(1).at(0).toString(), QStringLiteral(" Ready "));
}

void TestAgentStateMenu::stateOnTheButtonAndClock()
{
    writeSetting(SettingsKeys::ShowStateTimerKey, true);
    const qlonglong now = QDateTime::currentMSecsSinceEpoch();
    // The change was 65 s ago, so the clock reads 00:01:05 or a few seconds more; that is why only
    // the "00:01:0" prefix is checked.
    m_window->userStateChanged(now - 65000, QStringLiteral("Lunch"), QStringLiteral("BRK_LUNCH"), QJsonObject());
    QCOMPARE(button()->text(), QStringLiteral("  Lunch      "));
    QTRY_VERIFY_WITH_TIMEOUT(!clock()->text().isEmpty(), 3000);
    QVERIFY2(clock()->text().startsWith(QStringLiteral("00:01:0")), qPrintable(clock()->text()));

    // A change "later" than now is a change before midnight: the clock starts near 24 hours.
    m_window->userStateChanged(now + 60000, QStringLiteral("Ready"), QString(), QJsonObject());
    // A time 60 s ahead of now counts as 24 hours less 60 s, so the clock reads from 23:59:00
    // upward.
    QTRY_VERIFY_WITH_TIMEOUT(clock()->text().startsWith(QStringLiteral("23:59:0")), 3000);

    m_window->userStateChanged(now, QStringLiteral("Offline"), QString(), QJsonObject());
    QCOMPARE(clock()->text(), QStringLiteral("00:00:00"));
    QCOMPARE(button()->text(), QStringLiteral("  Offline      "));
    // After an Offline change the clock stays at zero instead of counting, checked once more than
    // a second has passed.
    QTest::qWait(1200);
    QCOMPARE(clock()->text(), QStringLiteral("00:00:00"));
}

void TestAgentStateMenu::clockOffShowsOnlyTheButton()
{
    m_window->userStateChanged(QDateTime::currentMSecsSinceEpoch() - 5000, QStringLiteral("Ready"), QString(),
                               QJsonObject());
    QCOMPARE(button()->text(), QStringLiteral("  Ready      "));
    // Long enough for a ticking clock to show a second; with the setting off, the label stays
    // empty.
    QTest::qWait(1200);
    QCOMPARE(clock()->text(), QString());
}

void TestAgentStateMenu::keysOpenTheMenu_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("opens");
    QTest::newRow("Alt+Down") << int(Qt::Key_Down) << int(Qt::AltModifier) << true;
    QTest::newRow("Alt+T") << int(Qt::Key_T) << int(Qt::AltModifier) << true;
    // Down without Alt must not open the menu.
    QTest::newRow("Down") << int(Qt::Key_Down) << int(Qt::NoModifier) << false;
}

// Sent where a person's key goes: to the widget with the focus, here the state button itself.
void TestAgentStateMenu::keysOpenTheMenu()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, opens);
    writeStates(QStringLiteral("{\"1\":{\"status_text\":\"Ready\"}}"));
    m_window->show();
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window));
    button()->setFocus();
    // The key goes to the focus widget, so the test waits until the button really holds the focus.
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(button()));
    QMenu *menu = button()->menu();
    QSignalSpy shown(menu, &QMenu::aboutToShow);
    // The menu runs its own loop while open: close it from there.
    connect(menu, &QMenu::aboutToShow, menu, [menu] { QTimer::singleShot(50, menu, &QMenu::close); });
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    if (opens) {
        QTRY_COMPARE(shown.count(), 1);
    } else {
        // There is no signal to wait for when the menu should stay shut, so a fixed wait gives it
        // time to appear if it were going to.
        QTest::qWait(300);
        QCOMPARE(shown.count(), 0);
    }
}

void TestAgentStateMenu::shellRelaysBothWays()
{
    // The shell UI builds a MainWindow of its own; it is found as the top-level MainWindow that is
    // not m_window.
    UI ui;
    MainWindow *window = nullptr;
    const QList<QWidget *> windows = QApplication::topLevelWidgets();
    for (QWidget *widget : windows) {
        if (auto *candidate = qobject_cast<MainWindow *>(widget); candidate && candidate != m_window)
            window = candidate;
    }
    QVERIFY(window);
    ui.provisioningResponse(3, 107, QStringLiteral("Aborted by user "), QJsonObject());
    QSignalSpy relayed(&ui, &UI::changeState);
    // From window to UI: the window's changeState is emitted again by the UI with the same text.
    emit window->changeState(QStringLiteral("Lunch"));
    QCOMPARE(relayed.count(), 1);
    QCOMPARE(relayed.first().at(0).toString(), QStringLiteral("Lunch"));
    // From UI to window: the UI's state change must reach the window's button.
    emit ui.userStateChanged(QDateTime::currentMSecsSinceEpoch(), QStringLiteral("Busy"), QString(), QJsonObject());
    QCOMPARE(window->findChild<QPushButton *>(QStringLiteral("agentStateButton"))->text(),
             QStringLiteral("  Busy      "));
}

// The test class is declared in this source file, so its meta-object code comes from the generated
// .moc included below.
VEXTO_TEST_MAIN(TestAgentStateMenu)
#include "tst_agentstatemenu.moc"
