/*
 * Tests the popup that offers an incoming contact: where it sits for each slot, how it shows the
 * caller and queue lines as plain text, and how each way of ending an offer emits exactly one
 * result and then deletes the popup. The ways covered are a time-out, a button, Alt+A and a
 * cancel. Spies is built right after each popup, so every result signal is counted from the start.
 * results() sums the answer spies, while ringOff is kept apart. The keyboard cases use a real X
 * display: pressAltA sends the key to whichever window has X focus, and ForeignWindow opens its
 * own display connection to act as another program that can hold focus.
 */
#include "offerui.h"
#include "showntooltip.h"
#include "testmain.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>

#include <X11/Xlib.h>

class TestOfferUI : public QObject
{
    Q_OBJECT
private slots:
    void placement_data();
    void placement();
    void queueLine();
    void longChatLineShowsWhole_data();
    void longChatLineShowsWhole();
    void timesOutOnce();
    void resultButtons_data();
    void resultButtons();
    void acceptByKeyboard();
    void takesTheKeyboardOfItsProgram_data();
    void takesTheKeyboardOfItsProgram();
    void answeredPopupHandsTheKeyboardOn();
    void ringOffKeepsPopupOpen();
    void cancelOnlyItsOwnItem();
};

namespace {

struct Spies {
    explicit Spies(OfferUI *popup)
        : accepted(popup, &OfferUI::offerAccepted)
        , rejected(popup, &OfferUI::offerRejected)
        , timedOut(popup, &OfferUI::offerTimeOut)
        , expanded(popup, &OfferUI::expandSession)
        , ringOff(popup, &OfferUI::ringToneOff)
    {
    }
    // Sums the four answer signals and leaves ringToneOff out, so results() == 1 proves a single
    // answer whatever the ring button did.
    int results() const { return accepted.count() + rejected.count() + timedOut.count() + expanded.count(); }
    QSignalSpy accepted, rejected, timedOut, expanded, ringOff;
};

// Finds the button by object name, so these tests depend on the popup keeping the names
// acceptButton, rejectButton, expandButton and ringToneOff.
QPushButton *button(OfferUI *popup, const char *name)
{
    return popup->findChild<QPushButton *>(QLatin1String(name));
}

// The agent's Alt+A as the display delivers it: to the window with the keyboard focus.
bool pressAltA()
{
    // True only when xdotool exits with 0; a missing tool or a failed run gives false, which the
    // surrounding QVERIFY turns into a failure. --clearmodifiers lifts modifiers already held, so
    // that only Alt goes with the key.
    return QProcess::execute(QStringLiteral("xdotool"),
                             {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("alt+a")})
        == 0;
}

// A window of another program on the same display, through a connection of its own.
class ForeignWindow
{
public:
    // XOpenDisplay(nullptr) reads the DISPLAY environment variable, the same display the
    // application uses, but as a separate client, so this window's focus belongs to another
    // program.
    ForeignWindow()
        : m_display(XOpenDisplay(nullptr))
    {
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 200, 200, 0, 0, 0);
        XMapWindow(m_display, m_window);
        // Flushes the create and map requests, so the server knows the window before the
        // constructor returns.
        XSync(m_display, False);
    }
    ~ForeignWindow()
    {
        // The window is destroyed while the connection that created it is still open.
        XDestroyWindow(m_display, m_window);
        XCloseDisplay(m_display);
    }
    // The keyboard goes to it once it is on the screen.
    bool takeFocus()
    {
        // Without a window manager, mapping is not immediate, and X rejects focus on a window that
        // is not yet viewable, so the map state is polled first, up to qWaitFor's default timeout.
        const bool shown = QTest::qWaitFor([this] {
            XWindowAttributes attributes;
            return XGetWindowAttributes(m_display, m_window, &attributes) && attributes.map_state == IsViewable;
        });
        // RevertToParent sends focus to the parent, the root window here, if this window
        // disappears.
        XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
        XSync(m_display, False);
        // Both conditions must hold: a window that never became viewable gives false even if the
        // focus query matched.
        return shown && hasFocus();
    }
    bool hasFocus() const
    {
        Window focus = 0;
        int revert = 0;
        // Asks the X server directly, so the answer is X focus and not Qt's idea of the active
        // window.
        XGetInputFocus(m_display, &focus, &revert);
        return focus == m_window;
    }

private:
    Display *m_display;
    Window m_window;
};

} // namespace

void TestOfferUI::placement_data()
{
    QTest::addColumn<int>("slot");
    QTest::newRow("first") << 1;
    QTest::newRow("second") << 2;
    QTest::newRow("third") << 3;
}

void TestOfferUI::placement()
{
    QFETCH(int, slot);
    OfferUI popup(QStringLiteral("1001"), nullptr);
    popup.placeAt(slot);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Slot n sits 10 pixels in from the right edge and rises by 170 pixels per slot: on a
    // 1920x1080 screen, slot 2 gets x 1610, y 740 and size 300x150.
    QCOMPARE(popup.geometry(), QRect(screen.width() - 310, screen.height() - slot * 170, 300, 150));
}

void TestOfferUI::queueLine()
{
    // The caller line holds tag-like text and padding, so the check proves it is shown character
    // for character, neither parsed as rich text nor trimmed.
    OfferUI popup(QStringLiteral("Ann <i>Lee</i> ( 1001 ) "), nullptr);
    popup.show();
    auto *message = popup.findChild<QLabel *>(QStringLiteral("msgLabel"));
    auto *queue = popup.findChild<QLabel *>(QStringLiteral("QueueLabel"));
    QCOMPARE(message->text(), QStringLiteral("Ann <i>Lee</i> ( 1001 ) "));
    QCOMPARE(message->textFormat(), Qt::PlainText);
    // The queue label starts hidden and shows only while a non-empty queue is set; setting an
    // empty QString hides it again.
    QVERIFY(!queue->isVisible());
    popup.setQueue(QStringLiteral("<b>Sales</b>"));
    QVERIFY(queue->isVisible());
    QCOMPARE(queue->text(), QStringLiteral("<b>Sales</b>"));
    QCOMPARE(queue->textFormat(), Qt::PlainText);
    popup.setQueue(QString());
    QVERIFY(!queue->isVisible());
}

void TestOfferUI::longChatLineShowsWhole_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("queue");
    QTest::addColumn<bool>("builtAhead");
    // Built for the offer, or built and prepared empty ahead, then filled.
    for (const bool ahead : {false, true}) {
        // The suffix keeps row names unique across the two passes, which gives eight rows in all.
        const char *const how = ahead ? ", built ahead" : "";
        QTest::addRow("chat with queue%s", how)
            << QStringLiteral("Ada Lovelace ( ada.lovelace@analytical-engines.example ) ") << QStringLiteral("Support")
            << ahead;
        QTest::addRow("long name%s", how)
            << QStringLiteral("Augusta Ada King, Countess of Lovelace ( ada@example.org ) ") << QStringLiteral("Sales")
            << ahead;
        QTest::addRow("long address%s", how)
            << QStringLiteral("Maximiliane Featherstonehaugh-Wolfeschlegelsteinhausen ( "
                              "maximiliane.featherstonehaugh@customer-relations.example.com ) ")
            << QStringLiteral("Support") << ahead;
        // A bare number with no queue is the short case, and the test also uses it to fix the
        // default font size at 12 points.
        QTest::addRow("number%s", how) << QStringLiteral("1001") << QString() << ahead;
    }
}

// The popup keeps its size; the offer's line fits in it whole, however long.
void TestOfferUI::longChatLineShowsWhole()
{
    QFETCH(QString, text);
    QFETCH(QString, queue);
    QFETCH(bool, builtAhead);
    // When built ahead, the popup starts with an empty message and gets its text only after
    // prepare(), so the fitting is checked for text that arrives late as well as text given at
    // construction.
    OfferUI popup(builtAhead ? QString() : text, nullptr);
    if (builtAhead) {
        popup.prepare();
        popup.setMessage(text);
    }
    popup.placeAt(1);
    popup.setQueue(queue);
    popup.show();
    // Sizes and fonts are measured only after the window is exposed, when layout has run.
    QVERIFY(QTest::qWaitForWindowExposed(&popup));
    auto *message = popup.findChild<QLabel *>(QStringLiteral("msgLabel"));
    const QRect room = message->contentsRect();
    // Measures the label's text wrapped and centred inside its own contents rect; the check fails
    // if the result is wider or taller than that room, and the message reports both sizes and the
    // point size.
    const QRect needed = message->fontMetrics().boundingRect(room, Qt::AlignCenter | Qt::TextWordWrap, message->text());
    QVERIFY2(needed.width() <= room.width() && needed.height() <= room.height(),
             qPrintable(QStringLiteral("%1x%2 in %3x%4 at %5 pt")
                            .arg(needed.width())
                            .arg(needed.height())
                            .arg(room.width())
                            .arg(room.height())
                            .arg(message->font().pointSize())));
    QVERIFY(popup.rect().contains(message->geometry()));
    QCOMPARE(popup.size(), QSize(300, 150));
    // Shown whole, or with the name cut short and the address broken after its
    // dots or at sign: the address stays readable and the tool tip has the line whole.
    const QString id = text.section(QStringLiteral(" ( "), -1);
    // Zero-width spaces (U+200B) may be inserted as break points in the shown address; removing
    // them first lets the search find the address whole.
    QVERIFY2(QString(message->text()).remove(QChar(0x200B)).contains(id), qPrintable(message->text()));
    // The tool tip is expected to be empty when the label shows the text unchanged, and to hold
    // the full text whenever the shown text differs.
    QCOMPARE(shownToolTip(message->toolTip()), message->text() == text ? QString() : text);
    if (text == QLatin1String("1001"))
        QCOMPARE(message->font().pointSize(), 12);
}

void TestOfferUI::timesOutOnce()
{
    // The QPointer turns null when the popup deletes itself, which is how these tests observe
    // self-deletion.
    QPointer<OfferUI> popup = new OfferUI(QStringLiteral("1001"), nullptr);
    Spies spies(popup);
    popup->setTimeout(1);
    popup->showOffer();
    QVERIFY(popup->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(spies.timedOut.count(), 1, 3000);
    QTRY_VERIFY(popup.isNull());
    // The time-out is the only result: no other signal follows it before the popup is gone.
    QCOMPARE(spies.results(), 1);
}

void TestOfferUI::resultButtons_data()
{
    QTest::addColumn<QString>("buttonName");
    // An index into byIndex in resultButtons: 0 is accepted, 1 rejected and 3 expanded; index 2 is
    // the time-out, which no button produces.
    QTest::addColumn<int>("expectedSignal");
    QTest::newRow("accept") << "acceptButton" << 0;
    QTest::newRow("reject") << "rejectButton" << 1;
    QTest::newRow("expand") << "expandButton" << 3;
}

void TestOfferUI::resultButtons()
{
    QFETCH(QString, buttonName);
    QFETCH(int, expectedSignal);
    QPointer<OfferUI> popup = new OfferUI(QStringLiteral("1001"), nullptr);
    Spies spies(popup);
    // The receiver still reads the popup while it handles the result.
    QUuid seenItem;
    for (auto signal : {&OfferUI::offerAccepted, &OfferUI::offerRejected, &OfferUI::expandSession})
        connect(popup, signal, this, [&] { seenItem = popup->itemId(); });
    const QUuid item = QUuid::createUuid();
    popup->setItemId(item);
    popup->setTimeout(1);
    popup->showOffer();
    QTest::mouseClick(button(popup, qPrintable(buttonName)), Qt::LeftButton);
    const QSignalSpy *byIndex[] = {&spies.accepted, &spies.rejected, &spies.timedOut, &spies.expanded};
    QCOMPARE(byIndex[expectedSignal]->count(), 1);
    QCOMPARE(seenItem, item);
    // Gone with its timer: no time-out can follow the answer.
    QTRY_VERIFY(popup.isNull());
    QCOMPARE(spies.results(), 1);
}

void TestOfferUI::acceptByKeyboard()
{
    QPointer<OfferUI> popup = new OfferUI(QStringLiteral("1001"), nullptr);
    Spies spies(popup);
    popup->setTimeout(1);
    popup->showOffer();
    // The shortcut is expected to fire only while the popup's window is active, so the test waits
    // for activation before sending the key.
    popup->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(popup));
    QTest::keyClick(popup, Qt::Key_A, Qt::AltModifier);
    // A shortcut animates the click: the result follows a moment later.
    QTRY_COMPARE(spies.accepted.count(), 1);
    QTRY_VERIFY(popup.isNull());
    QCOMPARE(spies.results(), 1);
}

void TestOfferUI::takesTheKeyboardOfItsProgram_data()
{
    QTest::addColumn<bool>("programHasKeyboard");
    QTest::newRow("the program has it") << true;
    QTest::newRow("another program has it") << false;
}

// A bare display, as with no window manager or one that hands a new window no focus: the
// ringing popup takes the keyboard from its program's window itself, never from another program.
void TestOfferUI::takesTheKeyboardOfItsProgram()
{
    QFETCH(bool, programHasKeyboard);
    // This is the program's window for this case; the popup is created as its child below.
    QWidget program;
    program.show();
    QVERIFY(QTest::qWaitForWindowExposed(&program));
    // Created in both rows, so a window of another program is on screen even when the program
    // keeps the keyboard.
    ForeignWindow other;
    if (programHasKeyboard) {
        program.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&program));
    } else {
        QVERIFY(other.takeFocus());
    }
    QPointer<OfferUI> popup = new OfferUI(QStringLiteral("1001"), &program);
    Spies spies(popup);
    // It rings on past every wait of the test.
    popup->setTimeout(600);
    popup->showOffer();
    // Its activation, if any, is asked for when it is mapped, before it is exposed.
    QVERIFY(QTest::qWaitForWindowExposed(popup));
    // Makes a round trip to the display server, so any focus request from the popup has been
    // handled before focus is checked.
    QGuiApplication::sync();
    if (!programHasKeyboard) {
        // The early return skips the key press, because with another program focused Alt+A would
        // go to that window.
        QVERIFY(other.hasFocus());
        return;
    }
    QWindow *popupWindow = popup->windowHandle();
    QTRY_COMPARE(QGuiApplication::focusWindow(), popupWindow);
    // The key travels through the display rather than QTest, so it reaches the popup only if X
    // focus really moved there.
    QVERIFY(pressAltA());
    QTRY_COMPARE(spies.accepted.count(), 1);
    QTRY_VERIFY(popup.isNull());
}

// On a bare display too, an answered popup hands the keyboard to the offer still ringing,
// and the last one back to the program's window: the next offer's keys work.
void TestOfferUI::answeredPopupHandsTheKeyboardOn()
{
    QWidget program;
    program.show();
    program.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&program));
    // QPointer entries let the list outlive popups that delete themselves after they are answered.
    QList<QPointer<OfferUI>> popups;
    QList<QWindow *> windows;
    for (const QString &customer : {QStringLiteral("1001"), QStringLiteral("1002")}) {
        popups << new OfferUI(customer, &program);
        popups.last()->setTimeout(600);
        popups.last()->showOffer();
        windows << popups.last()->windowHandle();
        // Each new popup takes the keyboard, so after the loop the second one, for 1002, has it.
        QTRY_COMPARE(QGuiApplication::focusWindow(), windows.last());
    }
    QSignalSpy firstAccepted(popups.first(), &OfferUI::offerAccepted);
    QSignalSpy lastAccepted(popups.last(), &OfferUI::offerAccepted);

    // Alt+A goes to the focused popup, the last one shown, so lastAccepted counts first and
    // firstAccepted must stay at zero until the second key press.
    QVERIFY(pressAltA());
    QTRY_COMPARE(lastAccepted.count(), 1);
    // After the answer, focus passes to the popup still ringing and not to the program's window.
    QTRY_COMPARE(QGuiApplication::focusWindow(), windows.first());
    QCOMPARE(firstAccepted.count(), 0);
    QVERIFY(pressAltA());
    QTRY_COMPARE(firstAccepted.count(), 1);
    // With no popup left, focus returns to the program's window.
    QTRY_COMPARE(QGuiApplication::focusWindow(), program.windowHandle());
}

void TestOfferUI::ringOffKeepsPopupOpen()
{
    QPointer<OfferUI> popup = new OfferUI(QStringLiteral("1001"), nullptr);
    Spies spies(popup);
    popup->setTimeout(1);
    popup->showOffer();
    // Two clicks give two ringToneOff signals: the button can be pressed again and again, and no
    // press answers the offer or closes the popup.
    QTest::mouseClick(button(popup, "ringToneOff"), Qt::LeftButton);
    QTest::mouseClick(button(popup, "ringToneOff"), Qt::LeftButton);
    QCOMPARE(spies.ringOff.count(), 2);
    QVERIFY(popup->isVisible());
    // The offer still times out normally after its ring has been silenced.
    QTRY_COMPARE_WITH_TIMEOUT(spies.timedOut.count(), 1, 3000);
}

void TestOfferUI::cancelOnlyItsOwnItem()
{
    QPointer<OfferUI> popup = new OfferUI(QStringLiteral("1001"), nullptr);
    Spies spies(popup);
    const QUuid item = QUuid::createUuid();
    popup->setItemId(item);
    popup->setTimeout(1);
    popup->showOffer();
    // A cancel carrying another item's id is ignored and leaves the popup up.
    popup->cancelOffer(QUuid::createUuid());
    QVERIFY(popup->isVisible());
    popup->cancelOffer(item);
    QVERIFY(!popup->isVisible());
    QTRY_VERIFY(popup.isNull());
    // A cancel hides and deletes the popup without any answer signal.
    QCOMPARE(spies.results(), 0);
}

VEXTO_TEST_MAIN(TestOfferUI)
#include "tst_offerui.moc"
