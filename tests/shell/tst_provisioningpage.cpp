/*
 * Runs the login page's QML window inside the shell against a local provisioning fixture, with UI
 * and ProvisioningUser wired as at start-up. init clears the remembered-login group in the
 * settings store, starts the fixture and calls startShell, which builds a fresh client and UI and
 * waits for the credentials view. cleanup flushes pending events and then tears everything down.
 * Helpers look items up by object name on every call, because the page loads and replaces its
 * views asynchronously, and type focuses a field before sending key clicks to the window. The
 * cases cover login, choosing an offered profile, failure and retry, remembered values, shortcuts,
 * and how buttons and tabs draw.
 */
#include "datastore.h"
#include "freeport.h"
#include "mainwindow.h"
#include "plugins/pluginfactory.h"
#include "provisioning/provisioninguser.h"
#include "provisioningfixture.h"
#include "quickitems.h"
#include "shellfixture.h"
#include "testmain.h"
#include "ui.h"
#include "ui_provisioning.h"

#include <QFile>
#include <QJsonArray>
#include <QPointer>
#include <QQuickItem>
#include <QSignalSpy>

using namespace ShellFixture;

namespace {

const QString Org = QStringLiteral("Corvalent Network Systems");
// The settings group that holds the page's login fields.
const QString Group = QStringLiteral("LoginCredentials");
// A distinctive value, so rememberMe can search the raw bytes of the settings file for it.
const QString Password = QStringLiteral("pw-marker-5521");

// Builds the accounts payload of a profile offer: each title gets an account_index equal to its
// position, so {"First", "Second"} gives indexes 0 and 1.
QJsonObject accounts(const QStringList &titles)
{
    QJsonArray list;
    for (int i = 0; i < titles.size(); ++i)
        list.append(QJsonObject{{QStringLiteral("profile_title"), titles.at(i)}, {QStringLiteral("account_index"), i}});
    return {{QStringLiteral("accounts"), list}};
}

} // namespace

// The login page in its window, wired to the provisioning client as start-up
// wires them, against the provisioning fixture.
class TestProvisioningPage : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void loginWithOneAccount();
    void profileChoice_data();
    void profileChoice();
    void unreachableServerAndRetry();
    void rememberMe_data();
    void rememberMe();
    void storedValuesAsText();
    void shortcutsOnlyWhileShown();
    void returnLogsInWithEmptyFields();
    void laterOfferReplacesTheProfiles();
    void buttonsDrawTheirBackgrounds();
    void loginTabsLeaveNothingBehind();

private:
    // A new run of the shell: client, shell and page, wired as start-up wires them.
    void startShell();
    QQuickItem *item(const QString &name) const;
    QQuickItem *waitFor(const QString &name) const;
    void showLoginTab(int index, const QString &view);
    void type(const QString &field, const QString &text);
    QString pageText(const char *property) const;
    QStringList buttonTexts() const;
    // Drives the page to a successful login and waits for it to close.
    void expectSuccess();

    // m_fixture and m_ui are deleted in cleanup; m_client and m_window are QPointers because a
    // successful login removes them by itself.
    ProvisioningFixture *m_fixture = nullptr;
    QPointer<ProvisioningUser> m_client;
    UI *m_ui = nullptr;
    QPointer<UI_Provisioning> m_window;
};

void TestProvisioningPage::initTestCase()
{
    // The core and the plugin factory are made once for all cases; cleanupTestCase deletes the
    // factory instance.
    startCore();
    newPluginFactory();
}

void TestProvisioningPage::cleanupTestCase()
{
    delete PluginFactory::instance();
}

void TestProvisioningPage::init()
{
    // Every case starts before any agent: the remembered login lives in the store of the plain name.
    store()->reopen(Org, QStringLiteral("Vexto"), qApp);
    // Blank fields with remember on and the credentials tab, so each case starts from an empty
    // form whatever the previous case stored.
    store()->writeGroupInfo(Group,
                            {{QStringLiteral("provisioningIp_text"), QString()},
                             {QStringLiteral("username_text"), QString()},
                             {QStringLiteral("password_text"), QString()},
                             {QStringLiteral("rememberMe_checked"), true},
                             {QStringLiteral("loginType_index"), 0}},
                            QStringLiteral("test"));
    m_fixture = new ProvisioningFixture;
    QVERIFY(m_fixture->start());
    startShell();
}

void TestProvisioningPage::cleanup()
{
    // Window activations still queued go first: the offscreen platform would deliver them from
    // inside a window's destruction, and Qt would keep the dying window as the active one.
    QCoreApplication::processEvents();
    delete m_ui;
    m_ui = nullptr;
    // A null QPointer makes this delete a no-op, which covers cases where a successful login
    // already removed the client.
    delete m_client;
    delete m_fixture;
    m_fixture = nullptr;
}

void TestProvisioningPage::startShell()
{
    // Can run twice in one case (rememberMe, storedValuesAsText): the previous UI and client go
    // first, so the new start reads the store afresh.
    delete m_ui;
    delete m_client;
    m_client = new ProvisioningUser;
    m_client->setUseSecure(1);
    m_client->setRequestTimeout(10000);
    m_ui = new UI;
    connect(m_ui, &UI::provisioningRequest, m_client, &ProvisioningUser::request);
    connect(m_ui, &UI::selectProfile, m_client, &ProvisioningUser::selectAccount);
    // The client deletes itself once the page closes, and expectSuccess checks this through the
    // QPointer.
    connect(m_ui, &UI::provisioningUiClosed, m_client, &QObject::deleteLater);
    connect(m_client, &ProvisioningUser::response, m_ui, &UI::provisioningResponse);
    // Built when it is first shown.
    QVERIFY(!topLevel<UI_Provisioning>());
    m_ui->showProvisioning();
    m_window = topLevel<UI_Provisioning>();
    QVERIFY(m_window);
    QCOMPARE(m_window->status(), QQuickWidget::Ready);
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Provisioning"));
    QVERIFY(m_window->isVisible());
    // A visible submit button means the credentials view has loaded, so each case starts with the
    // form ready.
    QVERIFY(waitFor(QStringLiteral("credentialsSubmit")));
}

QQuickItem *TestProvisioningPage::item(const QString &name) const
{
    // Gives null once the window is gone, so QTRY conditions that poll through item() still work
    // after the page closes.
    return m_window ? QuickItems::find(m_window, name) : nullptr;
}

void TestProvisioningPage::showLoginTab(int index, const QString &view)
{
    // The tabs swipe into place: a click before the swipe ends lands beside the button.
    m_window->rootObject()->setProperty("loginType_index", index);
    QTRY_VERIFY(item(view) && item(QStringLiteral("loginSwipeView")));
    // The swipe has finished when the view's left edge, in scene coordinates, equals the swipe
    // view's left edge.
    QTRY_COMPARE(item(view)->mapToScene(QPointF()).x(), item(QStringLiteral("loginSwipeView"))->mapToScene(QPointF()).x());
}

QQuickItem *TestProvisioningPage::waitFor(const QString &name) const
{
    // The page loads its views asynchronously.
    if (!QTest::qWaitFor([&] { return item(name) && item(name)->isVisible(); }, 10000))
        return nullptr;
    // Gives null after 10 seconds without a visible item, so callers wrap it in QVERIFY.
    return item(name);
}

void TestProvisioningPage::type(const QString &field, const QString &text)
{
    QQuickItem *input = item(field);
    QVERIFY(input);
    // Both the window and the field need focus, because keyClicks goes to the window and reaches
    // whichever item has active focus.
    m_window->activateWindow();
    m_window->setFocus();
    input->forceActiveFocus();
    QTRY_VERIFY(input->hasActiveFocus());
    QTest::keyClicks(m_window, text);
}

QString TestProvisioningPage::pageText(const char *property) const
{
    return m_window->rootObject()->property(property).toString();
}

QStringList TestProvisioningPage::buttonTexts() const
{
    QStringList texts;
    // Texts come in the order findAll returns the buttons; profileChoice compares that order with
    // the server's order.
    const QList<QQuickItem *> buttons = QuickItems::findAll(m_window, QStringLiteral("profileButton"));
    for (QQuickItem *button : buttons)
        texts << button->property("text").toString();
    return texts;
}

void TestProvisioningPage::expectSuccess()
{
    QSignalSpy closed(m_ui, &UI::provisioningUiClosed);
    MainWindow *mainWindow = topLevel<MainWindow>();
    // The main window must stay hidden until the login succeeds.
    QVERIFY(!mainWindow->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(pageText("status_text"), QStringLiteral("Provisioning is successful"), 15000);
    // The waiting view shows the success for a while; a shorter while here.
    m_window->rootObject()->findChild<QObject *>(QStringLiteral("showOndrelTimer"))->setProperty("interval", 100);
    // Closing the page emits provisioningUiClosed once, and the main window is shown after it.
    QTRY_COMPARE(closed.count(), 1);
    QVERIFY(mainWindow->isVisible());
    // The window and the provisioning client are gone with the page.
    QTRY_VERIFY(!m_window);
    QTRY_VERIFY(!m_client);
}

namespace {
// The button's own colour shows just inside its left edge, unlike the page just outside it.
bool drawsBackground(QQuickWidget *window, const QQuickItem *button)
{
    // Samples at half the button's height, 3 pixels inside and 3 pixels outside its left edge;
    // equal colours mean the button draws nothing of its own there.
    const qreal middle = button->height() / 2;
    return QuickItems::shownColour(window, button, QPointF(3, middle))
        != QuickItems::shownColour(window, button, QPointF(-3, middle));
}
} // namespace

void TestProvisioningPage::loginWithOneAccount()
{
    QQuickItem *submit = item(QStringLiteral("credentialsSubmit"));
    // Submit stays disabled until address, username and password are all filled; after two fields
    // it is still off.
    QVERIFY(!submit->isEnabled());
    type(QStringLiteral("credentialsIpField"), m_fixture->address());
    type(QStringLiteral("usernameField"), QStringLiteral("1001"));
    QVERIFY(!submit->isEnabled());
    type(QStringLiteral("passwordField"), Password);
    QVERIFY(submit->isEnabled());

    QuickItems::click(m_window, submit);
    // Exactly one request reaches the fixture, and its JSON carries the typed credentials and the
    // credentials login type.
    QTRY_COMPARE(m_fixture->requests().size(), 1);
    const QJsonObject body = m_fixture->requests().first().json();
    QCOMPARE(body.value(QStringLiteral("username")).toString(), QStringLiteral("1001"));
    QCOMPARE(body.value(QStringLiteral("password")).toString(), Password);
    QCOMPARE(body.value(QStringLiteral("login_type")).toString(), QStringLiteral("cred"));
    expectSuccess();
    // After login the store is reopened under a file name that carries the agent, 1001 here.
    QVERIFY(store()->fileName().contains(QStringLiteral("Vexto1001.conf")));
}

void TestProvisioningPage::profileChoice_data()
{
    QTest::addColumn<QJsonArray>("offered");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<int>("choice");
    QTest::addColumn<QString>("agent");
    // choice indexes the offered list: row "two" picks index 1, Support, whose agent 1002 is the
    // suffix expected in the settings file name.
    QTest::newRow("two") << QJsonArray{ProvisioningFixture::sampleAccount(QStringLiteral("1001"), QStringLiteral("Sales")),
                                       ProvisioningFixture::sampleAccount(QStringLiteral("1002"), QStringLiteral("Support"))}
                         << QStringList{QStringLiteral("Sales"), QStringLiteral("Support")} << 1
                         << QStringLiteral("1002");
    QTest::newRow("three in the server's order")
        << QJsonArray{ProvisioningFixture::sampleAccount(QStringLiteral("7001"), QStringLiteral("Outbound")),
                      ProvisioningFixture::sampleAccount(QStringLiteral("7002"), QStringLiteral("<b>Back</b> office")),
                      ProvisioningFixture::sampleAccount(QStringLiteral("7003"), QStringLiteral("Inbound"))}
        << QStringList{QStringLiteral("Outbound"), QStringLiteral("<b>Back</b> office"), QStringLiteral("Inbound")} << 1
        << QStringLiteral("7002");
}

void TestProvisioningPage::profileChoice()
{
    QFETCH(QJsonArray, offered);
    QFETCH(QStringList, titles);
    QFETCH(int, choice);
    QFETCH(QString, agent);
    // The fixture is scripted to answer with the account list instead of an immediate success.
    ProvisioningFixture::Script script;
    script.reply = ProvisioningFixture::Reply::Accounts;
    script.accounts = offered;
    m_fixture->setScript(script);
    m_window->rootObject()->setProperty("provisioningIp_text", m_fixture->address());
    m_window->rootObject()->setProperty("username_text", QStringLiteral("agent"));
    m_window->rootObject()->setProperty("password_text", Password);
    QuickItems::click(m_window, item(QStringLiteral("credentialsSubmit")));

    QVERIFY(waitFor(QStringLiteral("profileList")));
    QTRY_COMPARE(buttonTexts(), titles);
    const QList<QQuickItem *> buttons = QuickItems::findAll(m_window, QStringLiteral("profileButton"));
    // Server texts are shown as they are, never as markup.
    for (QQuickItem *button : buttons)
        QCOMPARE(button->property("contentItem").value<QQuickItem *>()->property("textFormat").toInt(),
                 int(Qt::PlainText));
    // Until a profile is chosen, the store keeps the plain file name with no agent in it.
    QCOMPARE(store()->fileName().contains(QStringLiteral("Vexto.conf")), true);

    QuickItems::click(m_window, buttons.at(choice));
    expectSuccess();
    // For the three-account row, index 1 is the account for 7002, so the file name must end with
    // that agent before .conf.
    QVERIFY2(store()->fileName().endsWith(QStringLiteral("Vexto") + agent + QStringLiteral(".conf")),
             qPrintable(store()->fileName()));
}

void TestProvisioningPage::unreachableServerAndRetry()
{
    // A port reported as free is expected to have no listener, so the request cannot connect.
    const QString nowhere = QStringLiteral("127.0.0.1:%1").arg(FreePort::tcp());
    type(QStringLiteral("credentialsIpField"), nowhere);
    type(QStringLiteral("usernameField"), QStringLiteral("1001"));
    type(QStringLiteral("passwordField"), Password);
    QuickItems::click(m_window, item(QStringLiteral("credentialsSubmit")));

    QQuickItem *retry = waitFor(QStringLiteral("retryButton"));
    QCOMPARE(pageText("status_text"), QStringLiteral("Error Code :104 Cannot reach provisioning server"));
    const QList<QQuickItem *> shown = QuickItems::findAll(m_window, QStringLiteral("statusText"));
    // The page shows a single statusText item, and its text matches the status_text property.
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.first()->property("text").toString(), pageText("status_text"));

    // Pixel checks wait for the frame to be drawn, which is why QTRY is used.
    QTRY_VERIFY(drawsBackground(m_window, retry));
    QuickItems::click(m_window, retry);
    QVERIFY(waitFor(QStringLiteral("credentialsSubmit")));
    // Retry returns to the form with every field as typed, so submit is enabled again without
    // retyping.
    QCOMPARE(item(QStringLiteral("credentialsIpField"))->property("text").toString(), nowhere);
    QCOMPARE(item(QStringLiteral("usernameField"))->property("text").toString(), QStringLiteral("1001"));
    QCOMPARE(item(QStringLiteral("passwordField"))->property("text").toString(), Password);
    QVERIFY(item(QStringLiteral("credentialsSubmit"))->isEnabled());
}

void TestProvisioningPage::rememberMe_data()
{
    QTest::addColumn<bool>("systemLogin");
    QTest::addColumn<bool>("remember");
    QTest::addColumn<QVariantMap>("stored");
    // The trimmed form of the address that rememberMe types with blanks around it.
    const QString nowhere = QStringLiteral("127.0.0.1:9");
    QTest::newRow("credentials, remembered")
        << false << true
        << QVariantMap{{"provisioningIp_text", nowhere}, {"username_text", "1001"}, {"password_text", Password},
                       {"rememberMe_checked", true}, {"loginType_index", 0}};
    // Without remember, the text fields are stored blank and the flag itself is stored as false.
    QTest::newRow("credentials, not remembered")
        << false << false
        << QVariantMap{{"provisioningIp_text", ""}, {"username_text", ""}, {"password_text", ""},
                       {"rememberMe_checked", false}, {"loginType_index", 0}};
    // The system login keeps the address but stores the username and password blank.
    QTest::newRow("system login, remembered")
        << true << true
        << QVariantMap{{"provisioningIp_text", nowhere}, {"username_text", ""}, {"password_text", ""},
                       {"rememberMe_checked", true}, {"loginType_index", 1}};
}

void TestProvisioningPage::rememberMe()
{
    QFETCH(bool, systemLogin);
    QFETCH(bool, remember);
    QFETCH(QVariantMap, stored);
    // Blanks around the typed texts are not kept.
    type(QStringLiteral("credentialsIpField"), QStringLiteral(" 127.0.0.1:9 "));
    type(QStringLiteral("usernameField"), QStringLiteral("1001 "));
    type(QStringLiteral("passwordField"), Password);
    if (systemLogin) {
        QuickItems::click(m_window, item(QStringLiteral("systemTab")));
        QTRY_COMPARE(m_window->rootObject()->property("loginType_index").toInt(), 1);
        // The swipe view slides the system view in.
        QTRY_COMPARE(item(QStringLiteral("systemView"))->mapToScene(QPointF()),
                     item(QStringLiteral("loginSwipeView"))->mapToScene(QPointF()));
    }
    QQuickItem *rememberBox = item(systemLogin ? QStringLiteral("systemRememberMe") : QStringLiteral("credentialsRememberMe"));
    QTRY_VERIFY(rememberBox->isVisible());
    QVERIFY(rememberBox->property("checked").toBool());
    if (!remember) {
        QuickItems::click(m_window, rememberBox);
        // Clicking the box unchecks it, and the root's rememberMe_checked follows at once.
        QVERIFY(!m_window->rootObject()->property("rememberMe_checked").toBool());
    }
    QSignalSpy requested(m_ui, &UI::provisioningRequest);
    QuickItems::click(m_window, item(systemLogin ? QStringLiteral("systemSubmit") : QStringLiteral("credentialsSubmit")));
    QTRY_COMPARE(requested.count(), 1);
    QCOMPARE(requested.first().at(0).toString(), QStringLiteral("127.0.0.1:9"));
    // The request's first argument is the trimmed address and its fourth is the login type: 1 for
    // system, 0 for credentials.
    QCOMPARE(requested.first().at(3).toInt(), systemLogin ? 1 : 0);

    QVariantMap group = store()->getGroupData(Group);
    // The store can give these back as text; converting them lets QCOMPARE match the bool and the
    // int in the expected map.
    group[QStringLiteral("loginType_index")] = group.value(QStringLiteral("loginType_index")).toInt();
    group[QStringLiteral("rememberMe_checked")] = group.value(QStringLiteral("rememberMe_checked")).toBool();
    QCOMPARE(group, stored);
    // The remembered password is sealed on disk.
    QFile file(store()->fileName());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(!file.readAll().contains(Password.toUtf8()));

    // The next start shows what was remembered.
    startShell();
    QQuickItem *root = m_window->rootObject();
    // Each field and the tab bar are read back from the new page and compared with the stored map
    // and the remember flag.
    QCOMPARE(root->property("loginType_index").toInt(), stored.value("loginType_index").toInt());
    QCOMPARE(root->property("rememberMe_checked").toBool(), remember);
    QCOMPARE(item(QStringLiteral("credentialsIpField"))->property("text").toString(),
             stored.value("provisioningIp_text").toString());
    QCOMPARE(item(QStringLiteral("usernameField"))->property("text").toString(), stored.value("username_text").toString());
    QCOMPARE(item(QStringLiteral("passwordField"))->property("text").toString(), stored.value("password_text").toString());
    QCOMPARE(item(QStringLiteral("credentialsRememberMe"))->property("checked").toBool(), remember);
    QCOMPARE(item(QStringLiteral("loginTabBar"))->property("currentIndex").toInt(), systemLogin ? 1 : 0);
}

void TestProvisioningPage::storedValuesAsText()
{
    // A settings file read back after a restart gives text, not booleans and numbers.
    store()->writeGroupInfo(Group,
                            {{QStringLiteral("provisioningIp_text"), QStringLiteral("127.0.0.1:9")},
                             {QStringLiteral("rememberMe_checked"), QStringLiteral("false")},
                             {QStringLiteral("loginType_index"), QStringLiteral("1")}},
                            QStringLiteral("test"));
    startShell();
    QQuickItem *root = m_window->rootObject();
    QCOMPARE(root->property("rememberMe_checked").toBool(), false);
    // The text values "false" and "1" must become an unchecked box and the system tab.
    QCOMPARE(root->property("loginType_index").toInt(), 1);
    QCOMPARE(item(QStringLiteral("loginTabBar"))->property("currentIndex").toInt(), 1);
    // The system view loads asynchronously, so its checkbox is awaited before it is read.
    QVERIFY(waitFor(QStringLiteral("systemRememberMe")));
    QCOMPARE(item(QStringLiteral("systemRememberMe"))->property("checked").toBool(), false);
}

void TestProvisioningPage::shortcutsOnlyWhileShown()
{
    MainWindow *mainWindow = topLevel<MainWindow>();
    mainWindow->show();
    m_window->rootObject()->setProperty("provisioningIp_text", QStringLiteral("127.0.0.1:9"));
    QSignalSpy requested(m_ui, &UI::provisioningRequest);

    m_window->hide();
    // Alt+G sent to the main window while the page is hidden must not submit.
    QTest::keyClick(mainWindow, Qt::Key_G, Qt::AltModifier);
    QTest::qWait(50);
    QCOMPARE(requested.count(), 0);
    // The page is only hidden, not destroyed, so its items remain.
    QVERIFY(item(QStringLiteral("credentialsSubmit")));

    m_ui->showProvisioning();
    QTest::keyClick(mainWindow, Qt::Key_G, Qt::AltModifier);
    QTRY_COMPARE(requested.count(), 1);
    QCOMPARE(requested.first().at(0).toString(), QStringLiteral("127.0.0.1:9"));
    // With the page shown again, the same shortcut submits a credentials request with the address
    // set above.
    QCOMPARE(requested.first().at(3).toInt(), 0);
    mainWindow->hide();
}

void TestProvisioningPage::returnLogsInWithEmptyFields()
{
    QSignalSpy requested(m_ui, &UI::provisioningRequest);
    QVERIFY(!item(QStringLiteral("credentialsSubmit"))->isEnabled());
    type(QStringLiteral("passwordField"), QString());
    // Submit is disabled with empty fields, yet Return in the password field still sends a request
    // whose arguments are three empty strings and login type 0.
    QTest::keyClick(m_window, Qt::Key_Return);
    QTRY_COMPARE(requested.count(), 1);
    QCOMPARE(requested.first(), (QVariantList{QString(), QString(), QString(), 0}));
    QVERIFY(waitFor(QStringLiteral("retryButton")));
    // The empty address fails the same way as an unreachable server, with the same error prefix.
    QVERIFY(pageText("status_text").startsWith(QStringLiteral("Error Code :104 ")));
}


// The software renderer (machines without OpenGL, and these tests) drops the
// style's own button backgrounds: the page's buttons must draw theirs.
void TestProvisioningPage::buttonsDrawTheirBackgrounds()
{
    QQuickItem *submit = item(QStringLiteral("credentialsSubmit"));
    QTRY_VERIFY(drawsBackground(m_window, submit));
    // showLoginTab waits for the swipe to finish, so the system submit button's pixels are read
    // where it finally sits.
    showLoginTab(1, QStringLiteral("systemView"));
    QQuickItem *systemSubmit = waitFor(QStringLiteral("systemSubmit"));
    QVERIFY(systemSubmit);
    QTRY_VERIFY(drawsBackground(m_window, systemSubmit));
    showLoginTab(0, QStringLiteral("credentialsView"));

    ProvisioningFixture::Script script;
    script.reply = ProvisioningFixture::Reply::Accounts;
    script.accounts = {ProvisioningFixture::sampleAccount(QStringLiteral("1001"), QStringLiteral("Sales")),
                       ProvisioningFixture::sampleAccount(QStringLiteral("1002"), QStringLiteral("Support"))};
    m_fixture->setScript(script);
    m_window->rootObject()->setProperty("provisioningIp_text", m_fixture->address());
    m_window->rootObject()->setProperty("username_text", QStringLiteral("agent"));
    m_window->rootObject()->setProperty("password_text", Password);
    QuickItems::click(m_window, item(QStringLiteral("credentialsSubmit")));
    QVERIFY(waitFor(QStringLiteral("profileList")));
    QTRY_COMPARE(QuickItems::findAll(m_window, QStringLiteral("profileButton")).size(), 2);
    for (QQuickItem *profile : QuickItems::findAll(m_window, QStringLiteral("profileButton")))
        QTRY_VERIFY(drawsBackground(m_window, profile));
}

// A click on a login tab leaves nothing drawn behind once the underline has moved: under
// the software renderer the style's press ripple stayed on screen over the other tab.
void TestProvisioningPage::loginTabsLeaveNothingBehind()
{
    // The check compares drawn pixels, so it is skipped where the screen cannot be read back.
    if (!QuickItems::screenShowsScenes())
        QSKIP("The screen cannot be read back here");
    QuickItems::checkTabsLeaveNothingBehind(item(QStringLiteral("loginTabBar")));
}

void TestProvisioningPage::laterOfferReplacesTheProfiles()
{
    // Calls the window's response handler directly, without the fixture, with the arguments of a
    // profile offer.
    m_window->provisioningResponse(4, 107, QStringLiteral("Please select the desired profile"),
                                   accounts({QStringLiteral("First"), QStringLiteral("Second")}));
    QVERIFY(waitFor(QStringLiteral("profileList")));
    QTRY_COMPARE(buttonTexts(), (QStringList{QStringLiteral("First"), QStringLiteral("Second")}));
    m_window->provisioningResponse(4, 107, QStringLiteral("Please select the desired profile"),
                                   accounts({QStringLiteral("Only")}));
    // The second offer replaces the list rather than adding to it, which leaves one button.
    QTRY_COMPARE(buttonTexts(), QStringList{QStringLiteral("Only")});

    QSignalSpy chosen(m_ui, &UI::selectProfile);
    QuickItems::click(m_window, QuickItems::findAll(m_window, QStringLiteral("profileButton")).first());
    QCOMPARE(chosen.count(), 1);
    // selectProfile carries the clicked entry's account_index, which is 0 for "Only".
    QCOMPARE(chosen.first().first().toInt(), 0);
    // After the choice, the page moves to its loading view.
    QVERIFY(waitFor(QStringLiteral("loadingProvisioning")));
}

VEXTO_TEST_MAIN(TestProvisioningPage)
#include "tst_provisioningpage.moc"
