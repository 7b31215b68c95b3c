#include "datastore.h"
#include "protocol/appidentity.h"
#include "ringtone/audiodevice.h"
#include "testaudiooutput.h"
#include "testmain.h"

#include <QSignalSpy>
#include <QWidget>

#include <memory>

// In a program with windows the player's module waits until one of them is on
// screen: its load would hold up the first window's own.
class TestAudioDeviceWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void loadsOnceAWindowIsOnScreen_data();
    void loadsOnceAWindowIsOnScreen();
};

void TestAudioDeviceWindow::initTestCase()
{
    QCoreApplication::setOrganizationName(QLatin1String(AppIdentity::Organization));
    QCoreApplication::setApplicationName(QLatin1String(AppIdentity::Application));
    DataStore::instance(QLatin1String(AppIdentity::Organization), QLatin1String(AppIdentity::Application), qApp);
    QVERIFY(!TestAudioOutput::install(TestHome::current()->path()).isEmpty());
}

void TestAudioDeviceWindow::loadsOnceAWindowIsOnScreen_data()
{
    QTest::addColumn<bool>("windowFirst");
    QTest::newRow("window shown after the request") << false;
    QTest::newRow("window already on screen") << true;
}

void TestAudioDeviceWindow::loadsOnceAWindowIsOnScreen()
{
    QFETCH(bool, windowFirst);
    auto window = std::make_unique<QWidget>();
    if (windowFirst) {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    AudioDevice player;
    QSignalSpy scanned(&player, &AudioDevice::devicesScanned);
    player.provisioningStatus(3);
    if (!windowFirst) {
        // Long enough for the load and the scan, had they not waited.
        QVERIFY(!scanned.wait(5000));
        QVERIFY(!player.playerLoaded());
        window->show();
    }
    QVERIFY(scanned.wait(30000));
    QVERIFY(player.playerLoaded());
}

VEXTO_TEST_MAIN(TestAudioDeviceWindow)
#include "tst_audiodevicewindow.moc"
