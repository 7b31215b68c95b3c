// Every shortcut of the call panel and of the chat panel, pressed where an
// agent's key goes (the focus widget) in the real main window with two call
// sessions and two chat sessions open, the first call session holding two
// calls: each key acts once, in the session shown and on its current call;
// the shell's Alt+T acts where no session takes the key.
#include "callwidget.h"
#include "datastore.h"
#include "eventmanager.h"
#include "fakecallend.h"
#include "mainwindow.h"
#include "phonewidget.h"
#include "protocol/settingskeys.h"
#include "sessionplugininterface.h"
#include "shellfixture.h"
#include "testmain.h"

#include <QClipboard>
#include <QDialog>
#include <QJsonArray>
#include <QLineEdit>
#include <QMenu>
#include <QPluginLoader>
#include <QPushButton>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWidget>
#include <QSignalSpy>
#include <QStandardItemModel>

using namespace ShellFixture;

namespace {

QJsonObject callOffer(const QUuid &call, const QString &number)
{
    return {{"item_uuid", call.toString(QUuid::WithoutBraces)},
            {"item_type", "CALL"},
            {"item_sub_type", "INCOMING_CALL"},
            {"cust_id", number},
            {"cust_name", ""},
            {"private_contact", false},
            {"qos_enabled", true},
            {"transfer_call_info", false},
            {"account_id", "acc-1"}};
}

QJsonObject chatOffer(const QString &chatId, const QString &bufferText)
{
    return {{"item_type", "chat"},
            {"item_uuid", chatId},
            {"item_sub_type", "INCOMING_CHAT"},
            {"cust_id", "customer-7"},
            {"agent_id", "4004"},
            {"tenant_id", "acme"},
            {"session_token", "main-token"},
            // No chat server: the page's link keeps trying, the page still answers its keys.
            {"origin_url", "ws://127.0.0.1:9/chat/session"},
            {"media_url", ""},
            {"message_buffer",
             QJsonArray{
                 QJsonObject{{"MEMBER_ID", "customer-7"}, {"MESSAGE", bufferText}, {"TIMESTAMP", 1700000000000.0}}}}};
}

QVariantMap callState(const QUuid &call, int state)
{
    return {{"call_uuid", call.toString(QUuid::WithoutBraces)}, {"state", state}, {"sip_code", 0}, {"remarks", ""}};
}

} // namespace

class TestSessionShortcuts : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void everyShortcutActsOnce_data();
    void everyShortcutActsOnce();

private:
    QUuid openCallSession(const QUuid &offered, const QString &number);
    QWidget *openChatSession(const QString &chatId, const QString &bufferText);
    callwidget *callWidget(const QUuid &call) const;
    QObject *page(int chat) const;
    QString callName(const QUuid &call) const;
    void prepare(const QString &step);
    void focus(const QString &target);
    QStringList happened() const;

    QObject *m_chatdock = nullptr;
    SessionPluginInterface *m_chatpane = nullptr;
    MainWindow *m_window = nullptr;
    EventManager *m_bus = nullptr;
    FakeCallEnd *m_softphone = nullptr;
    QStandardItemModel m_model;
    QUuid m_sessions[4];
    QUuid m_callA, m_callB, m_callC;
    QWidget *m_chats[2] = {};
    QSignalSpy *m_menuShown = nullptr;
    int m_logMark = 0;
};

void TestSessionShortcuts::initTestCase()
{
    startCore();
    newPluginFactory();
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QPluginLoader home(QStringLiteral(CHATDOCK_PLUGIN));
    m_chatdock = home.instance(); // registers the chat page's QML types
    QVERIFY2(m_chatdock, qPrintable(home.errorString()));
    QPluginLoader session(QStringLiteral(CHATPANE_PLUGIN));
    m_chatpane = qobject_cast<SessionPluginInterface *>(session.instance());
    QVERIFY2(m_chatpane, qPrintable(session.errorString()));
}

void TestSessionShortcuts::init()
{
    store()->writeInfo(SettingsKeys::StatusGroup, SettingsKeys::StatesListKey,
                       QStringLiteral("{\"1\":{\"status_text\":\"Ready\"}}"), QStringLiteral("test"));
    m_window = new MainWindow;
    m_window->resize(1200, 900);
    m_bus = new EventManager;
    m_softphone = new FakeCallEnd(m_bus);

    // Call session 1: the offered call A, answered, and call B placed from it.
    m_callA = QUuid::createUuid();
    m_sessions[0] = openCallSession(m_callA, QStringLiteral("100"));
    m_softphone->send(m_sessions[0], QStringLiteral("make_session_call"), {{"dest_num", "200"}});
    QCOMPARE(m_softphone->startedCalls.size(), 1);
    m_callB = m_softphone->startedCalls.first();
    m_softphone->send(m_callA, QStringLiteral("call_state"), callState(m_callA, 2));
    m_softphone->send(m_callB, QStringLiteral("call_state"), callState(m_callB, 2));
    // Call session 2: call C still ringing.
    m_callC = QUuid::createUuid();
    m_sessions[1] = openCallSession(m_callC, QStringLiteral("300"));
    m_softphone->send(m_callC, QStringLiteral("call_state"), callState(m_callC, 0));
    // Two chat sessions.
    m_chats[0] = openChatSession(QUuid::createUuid().toString(QUuid::WithoutBraces), QStringLiteral("first chat"));
    m_chats[1] = openChatSession(QUuid::createUuid().toString(QUuid::WithoutBraces), QStringLiteral("second chat"));
    QTRY_VERIFY(page(0) && page(1));

    m_window->show();
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window));
    m_menuShown = new QSignalSpy(m_window->findChild<QPushButton *>(QStringLiteral("agentStateButton"))->menu(),
                                 &QMenu::aboutToShow);
    QMenu *menu = m_window->findChild<QPushButton *>(QStringLiteral("agentStateButton"))->menu();
    // The menu runs its own loop while open: close it from there.
    connect(menu, &QMenu::aboutToShow, menu, [menu] { QTimer::singleShot(50, menu, &QMenu::close); });
}

void TestSessionShortcuts::cleanup()
{
    delete m_menuShown;
    delete m_window;
    delete m_softphone;
    delete m_bus;
    m_chats[0] = m_chats[1] = nullptr;
}

QUuid TestSessionShortcuts::openCallSession(const QUuid &offered, const QString &number)
{
    const QUuid session = QUuid::createUuid();
    auto *panel = new phonewidget(session, QJsonDocument(callOffer(offered, number)), m_bus, &m_model, nullptr);
    m_window->createSession(session, QStringLiteral("CALL"), QIcon(), {}, panel, QStringLiteral("Call"),
                            Qt::TopDockWidgetArea, offered, true);
    return session;
}

QWidget *TestSessionShortcuts::openChatSession(const QString &chatId, const QString &bufferText)
{
    const QUuid session = QUuid::createUuid();
    QWidget *widget = m_chatpane->createSessionWidget(QJsonDocument(chatOffer(chatId, bufferText)), session, nullptr);
    m_window->createSession(session, QStringLiteral("chat"), QIcon(), {}, widget, QStringLiteral("Chat"),
                            Qt::TopDockWidgetArea, QUuid(chatId), true);
    m_sessions[m_chats[0] ? 3 : 2] = session;
    return widget;
}

callwidget *TestSessionShortcuts::callWidget(const QUuid &call) const
{
    const QList<callwidget *> widgets = m_window->findChildren<callwidget *>();
    for (callwidget *widget : widgets) {
        if (widget->id() == call)
            return widget;
    }
    return nullptr;
}

QObject *TestSessionShortcuts::page(int chat) const
{
    auto *view = m_chats[chat] ? m_chats[chat]->findChild<QQuickWidget *>() : nullptr;
    return view ? view->rootObject() : nullptr;
}

QString TestSessionShortcuts::callName(const QUuid &call) const
{
    return call == m_callA ? QStringLiteral("A")
        : call == m_callB  ? QStringLiteral("B")
        : call == m_callC  ? QStringLiteral("C")
                           : call.toString();
}

// States the key needs: "held B" (B on hold), "muted A", "pane B" (B held
// with its transfer pane open), "conference A" (A, used last, went into a
// conference with a new party: a conference panel and a consultation leg show).
void TestSessionShortcuts::prepare(const QString &step)
{
    const QUuid call = step.endsWith(QLatin1Char('A')) ? m_callA : m_callB;
    if (step.startsWith(QStringLiteral("conference"))) {
        focus(QStringLiteral("A"));
        callwidget *widget = callWidget(call);
        widget->findChild<QPushButton *>(QStringLiteral("conference"))->click();
        widget->findChild<QLineEdit *>(QStringLiteral("confNumber"))->setText(QStringLiteral("500"));
        widget->findChild<QPushButton *>(QStringLiteral("confButton"))->click();
        QTRY_VERIFY(!callWidget(call));
        QVERIFY(m_window->findChild<QWidget *>(QStringLiteral("confcontainer")));
        QVERIFY(m_window->findChild<QWidget *>(QStringLiteral("intermediatewidget")));
        m_softphone->requests.clear();
    } else if (step.startsWith(QStringLiteral("held")) || step.startsWith(QStringLiteral("pane"))) {
        if (step.startsWith(QStringLiteral("pane")))
            callWidget(call)->findChild<QPushButton *>(QStringLiteral("transfer"))->click();
        m_softphone->send(call, QStringLiteral("media_state"), {{"call_uuid", call}, {"state", 2}});
    } else if (step.startsWith(QStringLiteral("muted"))) {
        callWidget(call)->findChild<QPushButton *>(QStringLiteral("muteMic"))->click();
    }
}

// "A", "B", "C": into that call's widget; "last B": B was used, then the focus
// left every widget; "chat": into the chat page shown.
void TestSessionShortcuts::focus(const QString &target)
{
    if (target == QStringLiteral("chat")) {
        for (QWidget *chat : m_chats) {
            if (chat->isVisible())
                chat->findChild<QQuickWidget *>()->setFocus(Qt::OtherFocusReason);
        }
        return;
    }
    const QUuid call = target.endsWith(QLatin1Char('A')) ? m_callA
        : target.endsWith(QLatin1Char('B'))              ? m_callB
                                                         : m_callC;
    callWidget(call)->setFocus(Qt::MouseFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(callWidget(call)));
    if (target.startsWith(QStringLiteral("last"))) {
        QApplication::focusWidget()->clearFocus();
        QTRY_VERIFY(!QApplication::focusWidget());
    }
}

// What the keys did: requests to the softphone ("hold B"), the calls' panes
// and dialogs, the state menu, and the chat pages' actions.
QStringList TestSessionShortcuts::happened() const
{
    QStringList seen;
    for (const FakeCallEnd::Request &request : m_softphone->requests)
        seen << request.name + QLatin1Char(' ') + callName(request.info.value(QStringLiteral("call_uuid")).toUuid());
    for (const QUuid &call : {m_callA, m_callB, m_callC}) {
        const callwidget *widget = callWidget(call);
        if (!widget)
            continue;
        for (const char *pane : {"transferWidget", "conferenceWidget", "keypadWidget"}) {
            if (widget->findChild<QWidget *>(QLatin1String(pane))->isVisible())
                seen << QLatin1String(pane) + QLatin1Char(' ') + callName(call);
        }
        const QList<QDialog *> dialogs = widget->findChildren<QDialog *>();
        for (const QDialog *dialog : dialogs) {
            if (dialog->isVisible())
                seen << QStringLiteral("quality dialog ") + callName(call);
        }
    }
    if (!m_menuShown->isEmpty())
        seen << QStringLiteral("state menu x%1").arg(m_menuShown->size());
    for (int chat = 0; chat < 2; ++chat) {
        QObject *chatPage = page(chat);
        const QString which = QString::number(chat + 1);
        if (!chatPage->findChild<QObject *>(QStringLiteral("compose"))->property("text").toString().isEmpty())
            seen << QStringLiteral("line break ") + which;
        if (chatPage->findChild<QObject *>(QStringLiteral("fileDialog"))->property("visible").toBool())
            seen << QStringLiteral("file dialog ") + which;
        const QString copied = QGuiApplication::clipboard()->text();
        if (copied.contains(chat == 0 ? QStringLiteral("first chat") : QStringLiteral("second chat")))
            seen << QStringLiteral("copy ") + which;
    }
    const QStringList lines = logLinesSince(m_logMark);
    for (const char *line : {"Leave chat room request", "canned messages"}) {
        const int count = lines.filter(QLatin1String(line)).size();
        if (count)
            seen << QStringLiteral("%1 x%2").arg(QLatin1String(line)).arg(count);
    }
    return seen;
}

void TestSessionShortcuts::everyShortcutActsOnce_data()
{
    QTest::addColumn<int>("session");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("focusOn");
    QTest::addColumn<QKeySequence>("keys");
    QTest::addColumn<QStringList>("expected");

    // Call session 1, two established calls.
    QTest::newRow("Alt+H, A focused") << 0 << ""
                                      << "A" << QKeySequence("Alt+H") << QStringList{"hold A"};
    QTest::newRow("Alt+H, B focused") << 0 << ""
                                      << "B" << QKeySequence("Alt+H") << QStringList{"hold B"};
    QTest::newRow("Alt+H, B used last") << 0 << ""
                                        << "last B" << QKeySequence("Alt+H") << QStringList{"hold B"};
    QTest::newRow("Alt+H, A used last") << 0 << ""
                                        << "last A" << QKeySequence("Alt+H") << QStringList{"hold A"};
    QTest::newRow("Alt+D, A") << 0 << ""
                              << "A" << QKeySequence("Alt+D") << QStringList{"hangup A"};
    QTest::newRow("Alt+D, B") << 0 << ""
                              << "B" << QKeySequence("Alt+D") << QStringList{"hangup B"};
    QTest::newRow("Alt+M, B") << 0 << ""
                              << "B" << QKeySequence("Alt+M") << QStringList{"mute B"};
    QTest::newRow("Alt+U, A muted") << 0 << "muted A"
                                    << "A" << QKeySequence("Alt+U") << QStringList{"mute A", "unmute A"};
    QTest::newRow("Alt+J, B held") << 0 << "held B"
                                   << "B" << QKeySequence("Alt+J") << QStringList{"unhold B"};
    QTest::newRow("Alt+T, B") << 0 << ""
                              << "B" << QKeySequence("Alt+T") << QStringList{"hold B", "transferWidget B"};
    QTest::newRow("Alt+C, A") << 0 << ""
                              << "A" << QKeySequence("Alt+C") << QStringList{"hold A", "conferenceWidget A"};
    QTest::newRow("Alt+P, B") << 0 << ""
                              << "B" << QKeySequence("Alt+P") << QStringList{"keypadWidget B"};
    QTest::newRow("Alt+Q, A") << 0 << ""
                              << "A" << QKeySequence("Alt+Q") << QStringList{"quality A", "quality dialog A"};
    QTest::newRow("Esc, B's pane open") << 0 << "pane B"
                                        << "B" << QKeySequence("Esc")
                                        << QStringList{"hold B", "unhold B", "transferWidget B"};
    // A went into a conference: B, used before it, takes the keys.
    QTest::newRow("Alt+H, A in a conference") << 0 << "conference A"
                                              << "none" << QKeySequence("Alt+H") << QStringList{"hold B"};
    QTest::newRow("Alt+D, A in a conference") << 0 << "conference A"
                                              << "none" << QKeySequence("Alt+D") << QStringList{"hangup B"};
    QTest::newRow("Alt+A, answered") << 0 << ""
                                     << "A" << QKeySequence("Alt+A") << QStringList{};
    // Call session 2, one call ringing: no transfer yet, so Alt+T is the shell's.
    QTest::newRow("Alt+A, ringing") << 1 << ""
                                    << "C" << QKeySequence("Alt+A") << QStringList{"accept C"};
    QTest::newRow("Alt+T, ringing") << 1 << ""
                                    << "C" << QKeySequence("Alt+T") << QStringList{"state menu x1"};
    // The chat sessions.
    QTest::newRow("Ctrl+S, chat 1") << 2 << ""
                                    << "chat" << QKeySequence("Ctrl+S") << QStringList{"copy 1"};
    QTest::newRow("Ctrl+S, chat 2") << 3 << ""
                                    << "chat" << QKeySequence("Ctrl+S") << QStringList{"copy 2"};
    QTest::newRow("Ctrl+Q, chat 2") << 3 << ""
                                    << "chat" << QKeySequence("Ctrl+Q") << QStringList{"Leave chat room request x1"};
    QTest::newRow("Alt+1, chat 1") << 2 << ""
                                   << "chat" << QKeySequence("Alt+1") << QStringList{"file dialog 1"};
    QTest::newRow("Alt+M, chat 2") << 3 << ""
                                   << "chat" << QKeySequence("Alt+M") << QStringList{"canned messages x1"};
    QTest::newRow("Ctrl+Shift+Enter, chat 1")
        << 2 << ""
        << "chat" << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Enter) << QStringList{"line break 1"};
    // The chat's Alt+t is a disabled action: it takes nothing from the shell.
    QTest::newRow("Alt+T, chat 1") << 2 << ""
                                   << "chat" << QKeySequence("Alt+T") << QStringList{"state menu x1"};
    for (const char *keys : {"Ctrl+R", "Alt+C", "Alt+G", "Alt+L"})
        QTest::newRow(qPrintable(QStringLiteral("%1, chat 1 (disabled)").arg(QLatin1String(keys))))
            << 2 << ""
            << "chat" << QKeySequence(QLatin1String(keys)) << QStringList{};
}

void TestSessionShortcuts::everyShortcutActsOnce()
{
    QFETCH(int, session);
    QFETCH(QString, before);
    QFETCH(QString, focusOn);
    QFETCH(QKeySequence, keys);
    QFETCH(QStringList, expected);

    m_window->changeSession(m_sessions[session], SessionPluginInterface::SESSION_SELECTED);
    QGuiApplication::clipboard()->clear();
    // What the set-up sent is gone; what the preparing clicks send is part of the row.
    m_softphone->requests.clear();
    prepare(before);
    focus(focusOn);
    m_logMark = logMark();

    QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : m_window;
    QTest::keySequence(target, keys);
    if (expected.isEmpty()) {
        QTest::qWait(400);
    } else {
        QTRY_COMPARE(happened(), expected);
    }
    // A shortcut clicks its button a moment later: nothing more follows.
    QTest::qWait(300);
    QCOMPARE(happened(), expected);
}

VEXTO_TEST_MAIN(TestSessionShortcuts)
#include "tst_sessionshortcuts.moc"
