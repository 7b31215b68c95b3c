#include "enginelog.h"
#include "freeport.h"
#include "qvsip.h"
#include "sipwords.h"
#include "testmain.h"

#include <QDir>
#include <QtTest>

#include <memory>

// Sound devices with ALSA's null device as the process's default device: a
// device that captures silence and plays to nowhere, with no sound card.
// ALSA reads its configuration once per process: the device is configured
// before the first SIP core.
class TestSipDevices : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void selectTheNullDevice();

private:
    QvSIP *m_engine = nullptr;
};

void TestSipDevices::initTestCase()
{
    QFile file(QDir::home().filePath(QStringLiteral(".asoundrc")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.write("pcm.!default { type null }\n") > 0);
    file.close();
    m_engine = QvSIP::instance(nullptr);
}

void TestSipDevices::cleanupTestCase()
{
    delete m_engine;
}

void TestSipDevices::selectTheNullDevice()
{
    EngineLog log(m_engine);
    m_engine->setSipPort(FreePort::udp());
    m_engine->start();
    QVERIFY(m_engine->isRunning());
    const QStringList devices = m_engine->captureDevices();
    QCOMPARE(devices.size(), 1);
    QVERIFY(!devices.first().isEmpty());
    QCOMPARE(m_engine->playbackDevices(), devices);
    QVERIFY(m_engine->setCaptureDevice(0));
    QVERIFY(m_engine->setPlaybackDevice(0));
    QVERIFY(!log.hasMatch(QvSIP::LOG_ERROR, QLatin1String(SipWords::WriterEngine), QRegularExpression(QStringLiteral("Failed to set"))));
    // Past the end of the list: refused, with the stack's count.
    QVERIFY(!m_engine->setCaptureDevice(1));
    QVERIFY(log.has(QvSIP::LOG_ERROR, QLatin1String(SipWords::WriterEngine),
                    QStringLiteral("Failed to set Capture Device, Error: setCaptureDev: no sound device at index 1 of 1 (status=-1)")));
}

VEXTO_TEST_GUILESS_MAIN(TestSipDevices)
#include "tst_sipdevices.moc"
