// What the parties of a conference hear while the agent uses the conference
// panel: the agent's microphone is a 1000 Hz tone of a private sound server,
// each peer plays a tone of its own and records what it hears.
#include "busmember.h"
#include "callwidget.h"
#include "confcontainer.h"
#include "conferencewidget.h"
#include "datastore.h"
#include "freeport.h"
#include "intermediatewidget.h"
#include "phone.h"
#include "phonewidget.h"
#include "pulseaudioserver.h"
#include "sippeercore.h"
#include "sipregistrar.h"
#include "testmain.h"
#include "voxdock.h"
#include "wavanalysis.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const QString Domain = QStringLiteral("vexto.test");
constexpr int WaitMs = 10000;
constexpr int TalkMs = 1500;
constexpr int AgentTone = 1000;
const int PeerTones[] = {600, 1400};
constexpr double Loud = 0.03;
constexpr double Quiet = 0.006;

} // namespace

class TestCallPanelAudio : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void muteAllSilencesTheAgentOnly();

private:
    PulseAudioServer m_sound;
    QTemporaryDir m_dir;
    std::unique_ptr<SipRegistrar> m_registrar;
    std::vector<std::unique_ptr<SipPeerCore>> m_peers;
    std::unique_ptr<EventManager> m_bus;
    std::unique_ptr<Voxdock> m_plugin;
    QStandardItemModel m_model;
    phonewidget *m_panel = nullptr;
};

void TestCallPanelAudio::initTestCase()
{
    QVERIFY(m_sound.start());
    qRegisterMetaType<HomePluginInterface::ERingStatus>();
    qRegisterMetaType<HomePluginInterface::ELogLevel>();
    qRegisterMetaType<QHash<QString, QString>>();
    DataStore *store = DataStore::instance(QStringLiteral("Vexto Tests"), QStringLiteral("callpanelaudio"), qApp);
    m_registrar = std::make_unique<SipRegistrar>();
    QVERIFY(m_registrar->start());
    for (int i = 0; i < 2; ++i) {
        const QString tone = m_dir.filePath(QStringLiteral("tone%1.wav").arg(PeerTones[i]));
        QVERIFY(WavAnalysis::writeTone(tone, PeerTones[i], 40.0));
        m_peers.push_back(std::make_unique<SipPeerCore>());
        QVERIFY(m_peers.back()->start());
        m_peers.back()->setPlayFile(tone);
        m_peers.back()->setRecordFile(m_dir.filePath(QStringLiteral("heard%1.wav").arg(i)));
        QVERIFY(m_peers.back()->registerAt(m_registrar->proxy(SipRegistrar::Udp), QStringLiteral("agent%1").arg(i + 2),
                                           SipRegistrar::password(), Domain));
        QVERIFY(m_peers.back()->waitRegistered(WaitMs));
    }
    store->writeGroupInfo("call",
                          {{"sip_account", m_registrar->agentAccounts(Domain)},
                           {"sip_port", FreePort::udp()}},
                          QStringLiteral("ProvisioningUser_Class"));
    m_bus = std::make_unique<EventManager>();
    m_plugin = std::make_unique<Voxdock>();
    m_plugin->dataStore = store;
    m_plugin->eventManager = m_bus.get();
    connect(m_plugin.get(), &Voxdock::offerItem, this, [this](QJsonDocument offer, bool, bool, QUuid sessionId) {
        m_panel = new phonewidget(sessionId, offer, m_bus.get(), &m_model, nullptr);
    });
    m_plugin->homePluginLoadStatus(HomePluginInterface::PLUGIN_LOADED);
    QTRY_VERIFY_WITH_TIMEOUT(!m_plugin->phone()->defaultAccountId().isNull(), WaitMs);
}

void TestCallPanelAudio::cleanupTestCase()
{
    delete m_panel;
    m_plugin.reset();
    m_bus.reset();
    m_peers.clear();
    m_registrar.reset();
}

void TestCallPanelAudio::muteAllSilencesTheAgentOnly()
{
    SipPeerCore *caller = m_peers.at(0).get();
    SipPeerCore *added = m_peers.at(1).get();
    QVERIFY(caller->call(QStringLiteral("sip:agent1@") + Domain, false));
    QTRY_VERIFY_WITH_TIMEOUT(m_panel, WaitMs);
    callwidget *call = m_panel->findChild<callwidget *>();
    call->findChild<QPushButton *>("answer")->click();
    QTRY_COMPARE_WITH_TIMEOUT(call->findChild<QLabel *>("callState")->text(), QString("Speaking"), WaitMs);
    // The agent talks to each party before the next step, as agents do.
    QTest::qWait(TalkMs);

    call->findChild<QPushButton *>("conference")->click();
    call->findChild<QLineEdit *>("confNumber")->setText("agent3");
    call->findChild<QPushButton *>("confButton")->click();
    intermediatewidget *leg = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((leg = m_panel->findChild<intermediatewidget *>()), WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(added->inCall(), WaitMs);
    QVERIFY(added->answer());
    QTRY_VERIFY_WITH_TIMEOUT(leg->findChild<QWidget *>("addButton")->isVisible(), WaitMs);
    QTest::qWait(TalkMs);
    leg->findChild<QPushButton *>("addButton")->click();
    confcontainer *room = m_panel->findChild<confcontainer *>();
    QVERIFY(room);
    QTRY_COMPARE_WITH_TIMEOUT(room->findChildren<conferencewidget *>().size(), 2, WaitMs);

    // Talk, Mute All, talk, Unmute All, talk.
    QTest::qWait(4000);
    room->findChild<QPushButton *>("muteAll")->click();
    QTest::qWait(4000);
    room->findChild<QPushButton *>("unmuteAll")->click();
    QTest::qWait(4000);
    room->findChild<QPushButton *>("end")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!caller->inCall() && !added->inCall(), WaitMs);
    QTest::qWait(500);

    for (int i = 0; i < 2; ++i) {
        const QString heard = m_dir.filePath(QStringLiteral("heard%1.wav").arg(i));
        const QString agent = WavAnalysis::pattern(WavAnalysis::toneLevels(heard, AgentTone), Loud, Quiet);
        const QString other = WavAnalysis::pattern(WavAnalysis::toneLevels(heard, PeerTones[1 - i]), Loud, Quiet);
        const QString trace = QStringLiteral("peer %1\nagent %2\nother %3").arg(i).arg(agent, other);
        // The agent: heard, then silent for about 4 s, then heard again; the
        // held first call comes back into the mix, not alone.
        QVERIFY2(WavAnalysis::matches(agent, QStringLiteral("<loud>{20,}[MQ]{0,8}Q{25,}[MQ]{0,8}<loud>{20,}")),
                 qPrintable(trace));
        // The other party is heard throughout the mute.
        QVERIFY2(WavAnalysis::matches(other, QStringLiteral("<loud>{80,}")), qPrintable(trace));
    }
}

VEXTO_TEST_MAIN(TestCallPanelAudio)
#include "tst_callpanelaudio.moc"
