/*
 * Qt Test suite for the settings window and its list of settings pages. initTestCase starts the
 * core with two kit plugins and opens the window once through UI::showSetting. It then seeds the
 * data store under a foreign writer name, and a provisioning response ends the first page load.
 * The slots run in declaration order and share one UI, one window, the store and the
 * SettingListModel singleton, so later tests see earlier changes. For example, pageList appends
 * "Codecs", which listModelEdges relies on when it indexes rowCount() - 2. Checks read QML root
 * properties or named models through QuickItems helpers, or spy on signals.
 */
#include "datastore.h"
#include "mainwindow.h"
#include "plugins/pluginfactory.h"
#include "protocol/settingskeys.h"
#include "quickitems.h"
#include "settinglistmodel.h"
#include "shellfixture.h"
#include "stubhomeplugin.h"
#include "testmain.h"
#include "ui.h"
#include "ui_notifier.h"
#include "ui_setting.h"

#include <QAction>
#include <QClipboard>
#include <QQuickItem>
#include <QSignalSpy>

using namespace ShellFixture;

namespace {

// Writes tagged with this writer count as someone else's, so the window reloads from them; writes
// tagged FrameWriter count as its own and are skipped, as ownWritesDoNotReload shows.
const QString OtherWriter = QStringLiteral("ProvisioningUser_Class");
const QString FrameWriter = QStringLiteral("setting_qml");

// Converts each variant with toString and keeps the order, so a model column holding numbers, such
// as "order", compares against a plain QStringList; an empty input gives an empty list.
QStringList strings(const QVariantList &values)
{
    QStringList texts;
    for (const QVariant &value : values)
        texts << value.toString();
    return texts;
}

// A home plugin that offers two settings pages and nothing else.
class PagesPlugin : public StubHomePlugin
{
    Q_OBJECT
public:
    // QMap keeps its keys sorted, so "Extra Page" comes before "Hidden Page"; initTestCase
    // disables "Hidden Page", so only "Extra Page" should reach the page list.
    QMap<QString, QUrl> settingPages() override
    {
        return {{QStringLiteral("Extra Page"), QUrl(QStringLiteral("qrc:/extra/Extra.qml"))},
                {QStringLiteral("Hidden Page"), QUrl(QStringLiteral("qrc:/extra/Hidden.qml"))}};
    }
    QString pluginName() override { return QStringLiteral("Pages"); }
};

} // namespace

// The settings window with its frame page, as the shell makes it, and the list
// of settings pages that the main window fills.
class TestSettingWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void loadedSettings_data();
    void loadedSettings();
    void loadedModels();
    void malformedListKeepsTheModel();
    void ownWritesDoNotReload();
    void connectionStateColours_data();
    void connectionStateColours();
    void pageList();
    void drawerLoadsThePage();
    void headerActions();
    void pageRequestsReachTheShell();
    void mainWindowOpensTheSettings();
    void listModelEdges();

private:
    // Every property check in this suite reads this QML root object of the settings widget.
    QQuickItem *root() const { return m_setting->rootObject(); }
    // Finds a named object in the settings scene and returns the given role of each of its rows as
    // text.
    QStringList modelColumn(const char *model, const QByteArray &role) const
    {
        return strings(QuickItems::column(QuickItems::findObject(m_setting, QLatin1String(model)), role));
    }

    // Created in initTestCase and deleted in cleanupTestCase.
    UI *m_ui = nullptr;
    // Found among the top-level widgets after the first showSetting call; it is not deleted here.
    UI_Setting *m_setting = nullptr;
};

void TestSettingWindow::initTestCase()
{
    startCore();
    // Both enabled plugins offer a "Kit Settings" page, which pageList and drawerLoadsThePage
    // expect to be listed only once.
    enablePlugins({QStringLiteral("KitHome"), QStringLiteral("kitAlone")}, {});
    newPluginFactory();
    m_ui = new UI;
    // Built when first opened.
    QVERIFY(!topLevel<UI_Setting>());
    m_ui->showSetting();
    m_setting = topLevel<UI_Setting>();
    QVERIFY(m_setting);
    // Hidden right away; drawerLoadsThePage shows it again when it needs real rendering and
    // clicks.
    m_setting->hide();
    QCOMPARE(m_setting->status(), QQuickWidget::Ready);
    QCOMPARE(m_setting->windowTitle(), QStringLiteral("Settings"));
    QCOMPARE(m_setting->minimumSize(), QSize(700, 650));
    QVERIFY(!m_setting->windowIcon().isNull());
    QCOMPARE(root()->property("dirPath").toString(), QCoreApplication::applicationDirPath());
    // Stays true until the provisioning response below; the store is seeded first so the values
    // are in place before that point.
    QCOMPARE(root()->property("firstTimePageLoad").toBool(), true);

    // Values as a settings file gives them back: text for booleans and numbers.
    store()->writeGroupInfo(QStringLiteral("general_setting"),
                            {{"en_adv_setting", "false"}, {"auto_answer", "true"}, {"switch_session", true},
                             {"log_level", "3"}, {"state_change_url", "http://127.0.0.1/state"},
                             {"use_quick_dial", "yes"}, {"themeColor", "green"},
                             {"dis_settings_page", QStringList{QStringLiteral("Codecs"), QStringLiteral("Hidden Page")}}},
                            OtherWriter);
    // "loud" is not a number, so micVolume_value keeps its default of 80; alsoRing_checked is
    // loaded even though no page shows it.
    store()->writeGroupInfo(QStringLiteral("multimedia"),
                            {{"ringVolume_value", "55"}, {"micVolume_value", "loud"}, {"ringTone_index", "2"},
                             {"alsoRing_checked", "false"},
                             {"playbackDevice_Json", R"([{"text":"Speakers"},{"text":"Headset"}])"},
                             {"captureDevice_Json", R"([{"text":"Mic"}])"}},
                            OtherWriter);
    // The keys are the order and are given out of order on purpose: the model lists "Ready" (1)
    // before "Break" (2).
    store()->writeInfo(QStringLiteral("status"), QStringLiteral("states_list"),
                       R"({"2":{"name":"Break"},"1":{"name":"Ready"}})", OtherWriter);
    store()->writeGroupInfo(QStringLiteral("codecs"), {{"av_codecs", R"(["PCMU/8000","G722/16000"])"}, {"en_codecs", R"(["PCMU/8000"])"}},
                            OtherWriter);
    store()->writeInfo(QStringLiteral("screen_popup"), QStringLiteral("screen_popup"), R"([{"name":"crm"}])", OtherWriter);
    store()->writeInfo(QStringLiteral("preferences"), QStringLiteral("theme_index"), 1, OtherWriter);

    // This call is what moves firstTimePageLoad from true to false, as the next line checks.
    m_ui->provisioningResponse(3, 107, QStringLiteral("Aborted by user "), {});
    QCOMPARE(root()->property("firstTimePageLoad").toBool(), false);
}

void TestSettingWindow::cleanupTestCase()
{
    // The factory is a singleton created by newPluginFactory and is freed here before the UI.
    delete PluginFactory::instance();
    delete m_ui;
}

void TestSettingWindow::loadedSettings_data()
{
    QTest::addColumn<QString>("property");
    QTest::addColumn<QVariant>("expected");
    QTest::newRow("text false") << "enAdvSetting_checked" << QVariant(false);
    QTest::newRow("text true") << "autoAccept_checked" << QVariant(true);
    QTest::newRow("boolean") << "swicthSession_checked" << QVariant(true);
    // A text value that is neither "true" nor "false" loads as false.
    QTest::newRow("other text is false") << "enableStatusChecked" << QVariant(false);
    QTest::newRow("absent keeps its default") << "showOffDia_checked" << QVariant(true);
    // The settings file gave "3" as text; the window holds it as a number, compared below through
    // toString.
    QTest::newRow("number as text") << "logLevel_index" << QVariant(3);
    QTest::newRow("text") << "stateChangePath_text" << QVariant("http://127.0.0.1/state");
    QTest::newRow("theme colour") << "themeColor" << QVariant("green");
    QTest::newRow("volume") << "ringVolume_value" << QVariant(55);
    QTest::newRow("no number keeps the volume") << "micVolume_value" << QVariant(80);
    QTest::newRow("untouched volume") << "receptionVolume_value" << QVariant(80);
    // A tone that is not in the tone list shows as "Toy" on the Basic Settings page.
    QTest::newRow("tone") << "ringTone_index" << QVariant("Toy");
    QTest::newRow("loaded, shown by no page") << "alsoRing_checked" << QVariant(false);
    // Written as the integer 1, so it is compared as the text "1".
    QTest::newRow("preferences") << "theme_index" << QVariant("1");
}

void TestSettingWindow::loadedSettings()
{
    QFETCH(QString, property);
    QFETCH(QVariant, expected);
    // The isValid check catches a property the root lacks, which would otherwise read as an
    // invalid variant and compare as empty text.
    const QVariant value = root()->property(qPrintable(property));
    QVERIFY2(value.isValid(), qPrintable(property));
    // Comparing as text lets bool, int and string rows share one column, e.g. QVariant(3) and "3".
    QCOMPARE(value.toString(), expected.toString());
}

void TestSettingWindow::loadedModels()
{
    QCOMPARE(modelColumn("playBackDevice_model", "text"), (QStringList{"Speakers", "Headset"}));
    QCOMPARE(modelColumn("captureDevice_model", "text"), QStringList{"Mic"});
    QCOMPARE(modelColumn("accessCode_model", "name"), (QStringList{"Ready", "Break"}));
    // The order column comes from the JSON object keys, so "Ready" carries 1 and "Break" carries
    // 2.
    QCOMPARE(modelColumn("accessCode_model", "order"), (QStringList{"1", "2"}));
    QCOMPARE(modelColumn("availableCodec_model", "name"), (QStringList{"PCMU/8000", "G722/16000"}));
    QCOMPARE(modelColumn("enabledCodec_model", "name"), QStringList{"PCMU/8000"});
    QCOMPARE(modelColumn("screenPop_model", "name"), QStringList{"crm"});
    QCOMPARE(modelColumn("logLevel_model", "text"), (QStringList{"Trace", "Debug", "Info", "Warn", "Error", "Fatal"}));
}

void TestSettingWindow::malformedListKeepsTheModel()
{
    // Truncated JSON for the device list and an array where an object is expected for states_list;
    // both are rejected and the models keep their earlier rows.
    store()->writeInfo(QStringLiteral("multimedia"), QStringLiteral("captureDevice_Json"), "[{\"text\":", OtherWriter);
    store()->writeInfo(QStringLiteral("status"), QStringLiteral("states_list"), "[1,2]", OtherWriter);
    QCOMPARE(modelColumn("captureDevice_model", "text"), QStringList{"Mic"});
    QCOMPARE(modelColumn("accessCode_model", "name"), (QStringList{"Ready", "Break"}));
}

void TestSettingWindow::ownWritesDoNotReload()
{
    // The window's own writes, under FrameWriter, leave its properties and models as they were
    // seeded.
    store()->writeInfo(QStringLiteral("general_setting"), QStringLiteral("auto_answer"), false, FrameWriter);
    store()->writeInfo(QStringLiteral("multimedia"), QStringLiteral("ringVolume_value"), 20, FrameWriter);
    store()->writeGroupInfo(QStringLiteral("codecs"), {{"en_codecs", R"(["GSM/8000"])"}}, FrameWriter);
    QCOMPARE(root()->property("autoAccept_checked").toBool(), true);
    QCOMPARE(root()->property("ringVolume_value").toInt(), 55);
    QCOMPARE(modelColumn("enabledCodec_model", "name"), QStringList{"PCMU/8000"});

    // The same values written under OtherWriter reload, leaving auto answer off, ring volume 20
    // and only GSM/8000 enabled for the later tests.
    store()->writeInfo(QStringLiteral("general_setting"), QStringLiteral("auto_answer"), false, OtherWriter);
    store()->writeInfo(QStringLiteral("multimedia"), QStringLiteral("ringVolume_value"), 20, OtherWriter);
    store()->writeGroupInfo(QStringLiteral("codecs"), {{"en_codecs", R"(["GSM/8000"])"}}, OtherWriter);
    QCOMPARE(root()->property("autoAccept_checked").toBool(), false);
    QCOMPARE(root()->property("ringVolume_value").toInt(), 20);
    QCOMPARE(modelColumn("enabledCodec_model", "name"), QStringList{"GSM/8000"});
}

void TestSettingWindow::connectionStateColours_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("colour");
    QTest::newRow("server connected") << 0 << "#0c8ef7";
    QTest::newRow("disconnected") << 1 << "#ff3838";
    QTest::newRow("session created") << 2 << "#85e861";
    QTest::newRow("session closed") << 3 << "#990cf7";
}

void TestSettingWindow::connectionStateColours()
{
    QFETCH(int, state);
    QFETCH(QString, colour);
    // The int row is cast straight to the enum, so each row must use the enum's numeric value; the
    // root echoes the state in txAMstate and its colour in txAMcolor.
    m_ui->agentManConnState(static_cast<AgentManager::EConnectionState>(state));
    QCOMPARE(root()->property("txAMstate").toInt(), state);
    QCOMPARE(root()->property("txAMcolor").toString(), colour);
}

void TestSettingWindow::pageList()
{
    SettingListModel *pages = SettingListModel::instance();
    // A plugin offering a disabled page alongside another one.
    PagesPlugin plugin;
    // The plugin lives only in this function; the signal is emitted as if the factory had loaded
    // it, so its pages are listed next.
    emit PluginFactory::instance()->homePluginLoaded(&plugin);
    // The host's pages came with the general settings, before the plugins loaded. Both kit
    // plugins offer "Kit Settings": listed once. Codecs and "Hidden Page" are disabled.
    const QStringList expected{"Basic Settings", "Plugin Manager", "Screen Pop", "Status", "Kit Settings", "Extra Page"};
    QCOMPARE(strings(QuickItems::column(pages, "title")), expected);
    // Row 0 is titled "Basic Settings" but loads the Multimedia page.
    QCOMPARE(pages->get(0).value(QStringLiteral("source")).toUrl(), QUrl(QStringLiteral("qrc:/pages/Multimedia.qml")));

    // A page disabled after it was listed stays listed.
    store()->writeInfo(QStringLiteral("general_setting"), QStringLiteral("dis_settings_page"),
                       QStringList{QStringLiteral("Status")}, OtherWriter);
    QCOMPARE(strings(QuickItems::column(pages, "title")), expected + QStringList{"Codecs"});
}

void TestSettingWindow::drawerLoadsThePage()
{
    // Shown for real here, since colour sampling and clicks need a rendered scene.
    m_ui->showSetting();
    // So does the header: white on white without it.
    QQuickItem *header = QuickItems::find(m_setting, QStringLiteral("settingsHeader"));
    // Samples a pixel 2 px inside the header's top-right corner and retries until rendering
    // catches up.
    QTRY_COMPARE(QuickItems::shownColour(m_setting, header, QPointF(header->width() - 2, 2)), QColor(0x02, 0x88, 0xd1));
    QuickItems::click(m_setting, QuickItems::find(m_setting, QStringLiteral("menuButton")));
    // Seven entries: the six from pageList plus the "Codecs" page added afterwards.
    QTRY_COMPARE(QuickItems::findAll(m_setting, QStringLiteral("pageEntry")).size(), 7);
    QStringList titles;
    QQuickItem *kitEntry = nullptr;
    const QList<QQuickItem *> entries = QuickItems::findAll(m_setting, QStringLiteral("pageEntry"));
    for (QQuickItem *entry : entries) {
        titles << entry->property("text").toString();
        if (titles.last() == QLatin1String("Kit Settings"))
            kitEntry = entry;
    }
    QCOMPARE(titles, strings(QuickItems::column(SettingListModel::instance(), "title")));
    // A QtQuick Controls Drawer reports position 1.0 once it is fully open, so the checks after
    // this see the finished state.
    QTRY_COMPARE(QuickItems::findObject(m_setting, QStringLiteral("settingsDrawer"))->property("position").toDouble(), 1.0);
    // The drawer draws its own background, which the software renderer drops from the style.
    auto *drawerBackground =
        QuickItems::findObject(m_setting, QStringLiteral("settingsDrawer"))->property("background").value<QQuickItem *>();
    // Samples 3 px above the bottom edge at the background's horizontal centre.
    QCOMPARE(QuickItems::shownColour(m_setting, drawerBackground,
                                     QPointF(drawerBackground->width() / 2, drawerBackground->height() - 3)),
             QColor(0xfa, 0xfa, 0xfa));

    QuickItems::click(m_setting, kitEntry);
    QTRY_VERIFY(QuickItems::find(m_setting, QStringLiteral("kitSettingsPage")));
    QCOMPARE(QuickItems::find(m_setting, QStringLiteral("pageTitle"))->property("text").toString(),
             QStringLiteral("Kit Settings"));
    // Closed: its overlay no longer takes the clicks.
    QTRY_VERIFY(!QuickItems::findObject(m_setting, QStringLiteral("settingsDrawer"))->property("visible").toBool());
    // Every loaded home plugin hears of the page with its title.
    // (The host's own pages are announced too; the kit's page is announced once.)
    const QString heard = QStringLiteral("settingPageLoaded Kit Settings qrc:/kit/KitSettings.qml");
    const QString kitPage = QStringLiteral("settingPageLoaded Kit Settings");
    // Each kit plugin records the announcement exactly once, with title and source.
    QCOMPARE(calls(homePlugin(QStringLiteral("KitHome")), kitPage), QStringList{heard});
    QCOMPARE(calls(homePlugin(QStringLiteral("kitAlone")), kitPage), QStringList{heard});

    // A rebuild of the current page announces it again.
    QMetaObject::invokeMethod(root(), "restartEngine");
    QTRY_COMPARE(calls(homePlugin(QStringLiteral("KitHome")), kitPage).size(), 2);
    QVERIFY(QuickItems::find(m_setting, QStringLiteral("kitSettingsPage")));
}

void TestSettingWindow::headerActions()
{
    QSignalSpy reset(root(), SIGNAL(resetButtonPressed()));
    QSignalSpy update(root(), SIGNAL(saveButtonPressed()));
    // Lets layout finish so the clicks below land on the buttons.
    QuickItems::settle(m_setting);
    QuickItems::click(m_setting, QuickItems::find(m_setting, QStringLiteral("resetButton")));
    // The "updateButton" item emits saveButtonPressed, which the update spy counts.
    QuickItems::click(m_setting, QuickItems::find(m_setting, QStringLiteral("updateButton")));
    QCOMPARE(reset.count(), 1);
    QCOMPARE(update.count(), 1);
    root()->setProperty("resetButtonState", false);
    root()->setProperty("saveButtonState", false);
    QVERIFY(!QuickItems::find(m_setting, QStringLiteral("resetButton"))->isVisible());
    QVERIFY(!QuickItems::find(m_setting, QStringLiteral("updateButton"))->isVisible());
    // Both states are set back to true so the buttons are visible again for any later test.
    root()->setProperty("resetButtonState", true);
    root()->setProperty("saveButtonState", true);
}

void TestSettingWindow::pageRequestsReachTheShell()
{
    QSignalSpy rescan(m_ui, &UI::rescanAudioDevices);
    QSignalSpy reconnect(m_ui, &UI::reconectStateServer);
    QSignalSpy ring(m_ui, &UI::changeRingState);
    QSignalSpy popTest(m_ui, &UI::screenPopTest);
    QMetaObject::invokeMethod(root(), "rescanAudioDevices");
    QMetaObject::invokeMethod(root(), "reconectStateServer");
    // The QML side passes 0 for the ring state; the shell signal carries it as
    // AudioDevice::RING_PLAY together with the tone name.
    QMetaObject::invokeMethod(root(), "changeRingState", Q_ARG(int, 0), Q_ARG(QString, QStringLiteral("Toy")));
    const QVariantMap rule{{QStringLiteral("name"), QStringLiteral("crm")}};
    QMetaObject::invokeMethod(root(), "screenPopTest", Q_ARG(QVariant, rule));
    QCOMPARE(rescan.count(), 1);
    QCOMPARE(reconnect.count(), 1);
    QCOMPARE(ring.count(), 1);
    QCOMPARE(ring.first().at(0).value<AudioDevice::ERingState>(), AudioDevice::RING_PLAY);
    QCOMPARE(ring.first().at(1).toString(), QStringLiteral("Toy"));
    QCOMPARE(popTest.count(), 1);
    QCOMPARE(popTest.first().first().toMap(), rule);

    // The message should show in the notifier window's "notifications" list.
    QMetaObject::invokeMethod(root(), "pushNotification", Q_ARG(QString, QStringLiteral("Saved from the settings")),
                              Q_ARG(bool, true));
    QCOMPARE(strings(QuickItems::column(QuickItems::findObject(topLevel<UI_Notifier>(), QStringLiteral("notifications")),
                                        "text")),
             QStringList{QStringLiteral("Saved from the settings")});

    QMetaObject::invokeMethod(root(), "copyToClipboard", Q_ARG(QString, QStringLiteral("C:/logs/vexto.log")));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("C:/logs/vexto.log"));

    // Shown first so that closeSettings has a visible window to hide.
    m_ui->showSetting();
    QMetaObject::invokeMethod(root(), "closeSettings");
    QVERIFY(!m_setting->isVisible());
}

void TestSettingWindow::mainWindowOpensTheSettings()
{
    auto *mainWindow = topLevel<MainWindow>();
    // Minimized first: the settings action must both show the window and clear the minimized
    // state.
    m_setting->showMinimized();
    mainWindow->findChild<QAction *>(QStringLiteral("actionSettings"))->trigger();
    QVERIFY(m_setting->isVisible());
    QVERIFY(!(m_setting->windowState() & Qt::WindowMinimized));
}

void TestSettingWindow::listModelEdges()
{
    SettingListModel *pages = SettingListModel::instance();
    // A negative row gives a map with an empty title and an invalid URL rather than failing.
    QCOMPARE(pages->get(-1), (QVariantMap{{QStringLiteral("title"), QString()}, {QStringLiteral("source"), QUrl()}}));
    QCOMPARE(pages->get(pages->rowCount()).value(QStringLiteral("title")).toString(), QString());
    // Out-of-range rows and roles other than the model's own, such as Qt::DisplayRole, give an
    // invalid variant.
    QVERIFY(!pages->data(pages->index(pages->rowCount()), SettingListModel::Title).isValid());
    QVERIFY(!pages->data(pages->index(0), Qt::DisplayRole).isValid());

    QSignalSpy inserted(pages, &QAbstractItemModel::rowsInserted);
    // A title that is already listed adds no row and keeps the first source.
    pages->addPage(QStringLiteral("Extra Page"), QUrl(QStringLiteral("qrc:/elsewhere.qml")));
    QCOMPARE(inserted.count(), 0);
    // rowCount() - 2 is "Extra Page" because pageList appended "Codecs" after it.
    QCOMPARE(pages->get(pages->rowCount() - 2).value(QStringLiteral("source")).toUrl(),
             QUrl(QStringLiteral("qrc:/extra/Extra.qml")));

    QSignalSpy loaded(pages, &SettingListModel::settingPageLoaded);
    QObject page;
    // Three calls emit twice: the known URL carries the title "Extra Page", the unknown URL
    // carries an empty title, and the null item emits nothing.
    pages->sendItem(QUrl(QStringLiteral("qrc:/extra/Extra.qml")), QVariant::fromValue(&page));
    pages->sendItem(QUrl(QStringLiteral("qrc:/nowhere.qml")), QVariant::fromValue(&page));
    pages->sendItem(QUrl(QStringLiteral("qrc:/extra/Extra.qml")), QVariant());
    QCOMPARE(loaded.count(), 2);
    QCOMPARE(loaded.at(0).at(1).toString(), QStringLiteral("Extra Page"));
    QCOMPARE(loaded.at(0).at(2).value<QObject *>(), &page);
    QCOMPARE(loaded.at(1).at(1).toString(), QString());
}

VEXTO_TEST_MAIN(TestSettingWindow)
#include "tst_settingwindow.moc"
