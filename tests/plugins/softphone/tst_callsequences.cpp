#include "callsequencerun.h"
#include "pulseaudioserver.h"
#include "qvsip.h"
#include "testmain.h"

#include <QtTest>

// Random sequences of holds, resumes, mutes, transfers, conferences (the
// panel's own and rooms a local client makes), answers and hang-ups from both
// sides of real calls, the agent's through the softphone plugin and its call
// panels: after every step what the engine, the call's widget and the local
// sockets show for each call is what its stacks hold and what each party
// hears. Fixed seeds, so that a failure repeats; the failure names the seed
// and the steps.

class TestCallSequences : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void shownStateIsWhatIs_data();
    void shownStateIsWhatIs();

private:
    QvSIP *m_engine = nullptr;
    // The agent's sound card: a sine as microphone.
    PulseAudioServer m_sound;
};

void TestCallSequences::initTestCase()
{
    QVERIFY(m_sound.start());
}

void TestCallSequences::init()
{
    m_engine = QvSIP::instance(nullptr);
}

void TestCallSequences::cleanup()
{
    delete m_engine;
    m_engine = nullptr;
}

void TestCallSequences::shownStateIsWhatIs_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("steps");
    QTest::addColumn<int>("rooms");
    QTest::newRow("seed 1") << 1u << 20 << int(CallSequenceRun::NoRooms);
    // The agent answers a call while another rings: the ringing call's
    // widget does not ask to hold it.
    QTest::newRow("seed 2") << 2u << 20 << int(CallSequenceRun::NoRooms);
    // A resume waits while the agent's own call rings out.
    QTest::newRow("seed 3") << 3u << 20 << int(CallSequenceRun::NoRooms);
    // The agent resumes one call while talking on another: the stack holds
    // the other to do it, and it is shown held.
    QTest::newRow("seed 103") << 103u << 21 << int(CallSequenceRun::NoRooms);
    // A party resumes its call while the agent talks on another: the stack
    // gives the sound device to the other, so the engine holds this one.
    QTest::newRow("seed 107") << 107u << 30 << int(CallSequenceRun::NoRooms);
    // Conferences through the panel: a party added, the room's Add then
    // Cancel, a leg ended, the room falling to one call.
    QTest::newRow("seed 5001 with conferences") << 5001u << 30 << int(CallSequenceRun::PanelRooms);
    // The room falls to one call while its party holds it: the call's own
    // widget shows the party's hold.
    QTest::newRow("seed 5011 with conferences") << 5011u << 30 << int(CallSequenceRun::PanelRooms);
    // The agent mutes the whole room, then a later room mixes a muted call:
    // every call of a mix is shown muted, and its parties hear each other.
    QTest::newRow("seed 5012 with conferences") << 5012u << 30 << int(CallSequenceRun::PanelRooms);
    // The room's Add on a muted mix takes the agent out and back: the mix
    // and the party added to it stay muted.
    QTest::newRow("seed 5022 with conferences") << 5022u << 30 << int(CallSequenceRun::PanelRooms);
    // A local client makes a room of the agent's two calls: the held one
    // taken back joins the mix, a hold of either takes the agent away from
    // both and a resume of either back, mute follows the mix, and the client
    // drops the room while it mixes, then makes it again.
    QTest::newRow("seed 7201 with local clients' rooms") << 7201u << 30 << int(CallSequenceRun::ClientRooms);
    // A call of the room hung up while the agent is out of the mix: the
    // other stays held, an ordinary call again.
    QTest::newRow("seed 7208 with local clients' rooms") << 7208u << 30 << int(CallSequenceRun::ClientRooms);
}

void TestCallSequences::shownStateIsWhatIs()
{
    QFETCH(quint32, seed);
    QFETCH(int, steps);
    QFETCH(int, rooms);
    CallSequenceRun run(m_engine);
    QString failure;
    QVERIFY2(run.setUp(failure), qPrintable(failure));
    QVERIFY2(run.run(seed, steps, failure, CallSequenceRun::Rooms(rooms)), qPrintable(failure));
    // The seed was chosen to bring rooms about.
    QVERIFY(rooms != CallSequenceRun::PanelRooms || run.figures().roomSteps > 0);
    QVERIFY(rooms != CallSequenceRun::ClientRooms || run.figures().clientRoomSteps > 0);
}

VEXTO_TEST_MAIN(TestCallSequences)
#include "tst_callsequences.moc"
