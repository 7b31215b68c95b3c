/*
 * Tests the toast notification: where it sits, how it resizes for new text, and how its
 * popupOpacity property fades in, holds and fades out. Each case calls popMessage, then reads back
 * the label text, the geometry and the opacity, with timed waits to separate the display time from
 * the fade. shownText reads the first QLabel child it finds, so it expects the toast to have one.
 */
#include "popup.h"
#include "testmain.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>

class TestPopUp : public QObject
{
    Q_OBJECT
private slots:
    void showsTextAtBottomRight();
    void secondMessageKeepsRightEdge();
    void fadesOutAndHides();
    void messageDuringFadeOutComesBack();
    void repeatedMessageKeepsToastUp();
    void doesNotTakeFocus();
};

namespace {

QRect screenGeometry()
{
    return QGuiApplication::primaryScreen()->geometry();
}

QString shownText(const PopUp &toast)
{
    return toast.findChild<QLabel *>()->text();
}

} // namespace

void TestPopUp::showsTextAtBottomRight()
{
    PopUp toast;
    // The message contains markup, so the label is checked for plain-text format to show that it
    // is displayed literally.
    toast.popMessage(QStringLiteral("<b>Queue</b> Sales & Support"));
    QVERIFY(toast.isVisible());
    QCOMPARE(shownText(toast), QStringLiteral("<b>Queue</b> Sales & Support"));
    QCOMPARE(toast.findChild<QLabel *>()->textFormat(), Qt::PlainText);
    const QRect screen = screenGeometry();
    // The bottom-right corner sits 56 pixels in from the right and 66 up from the bottom of the
    // primary screen; on a 1920x1080 screen at the origin, that puts the right edge at 1864 and
    // the bottom at 1014.
    QCOMPARE(toast.x() + toast.width(), screen.x() + screen.width() - 56);
    QCOMPARE(toast.y() + toast.height(), screen.y() + screen.height() - 66);
    QVERIFY(toast.windowFlags() & Qt::Tool);
    QVERIFY(toast.windowFlags() & Qt::FramelessWindowHint);
}

void TestPopUp::secondMessageKeepsRightEdge()
{
    PopUp toast;
    toast.popMessage(QStringLiteral("short"));
    const int shortWidth = toast.width();
    // Waits partway into the display time, so the second message arrives while the first is still
    // up.
    QTest::qWait(200);
    toast.popMessage(QStringLiteral("a much longer notification text that widens the toast"));
    QCOMPARE(shownText(toast), QStringLiteral("a much longer notification text that widens the toast"));
    QVERIFY(toast.width() > shortWidth);
    // The right edge stays where it was for the short text.
    QCOMPARE(toast.x() + toast.width(), screenGeometry().width() - 56);
    // The toast stays up, without fading in from transparent again.
    QTRY_COMPARE(toast.property("popupOpacity").toFloat(), 1.0f);
    toast.popMessage(QStringLiteral("third"));
    // Checked at once rather than with QTRY: the opacity must not have dropped at all for the
    // third message.
    QCOMPARE(toast.property("popupOpacity").toFloat(), 1.0f);
    QCOMPARE(shownText(toast), QStringLiteral("third"));
    QCOMPARE(toast.x() + toast.width(), screenGeometry().width() - 56);
}

void TestPopUp::messageDuringFadeOutComesBack()
{
    PopUp toast;
    toast.popMessage(QStringLiteral("first"));
    // Fading out after the display time; a new message brings the toast back for the full time.
    QTRY_VERIFY_WITH_TIMEOUT(toast.property("popupOpacity").toFloat() < 0.9f && toast.isVisible(), 5000);
    toast.popMessage(QStringLiteral("second"));
    QTRY_COMPARE(toast.property("popupOpacity").toFloat(), 1.0f);
    // Two seconds after the second message the toast is still shown, because its display time
    // restarted and did not carry on from the first message.
    QTest::qWait(2000);
    QVERIFY(toast.isVisible());
    QCOMPARE(shownText(toast), QStringLiteral("second"));
}

void TestPopUp::repeatedMessageKeepsToastUp()
{
    PopUp toast;
    toast.popMessage(QStringLiteral("same"));
    QTRY_COMPARE(toast.property("popupOpacity").toFloat(), 1.0f);
    const QRect shown = toast.geometry();
    QTest::qWait(2000);
    // The same text again: same place and size, and the display time starts over.
    toast.popMessage(QStringLiteral("same"));
    QCOMPARE(toast.geometry(), shown);
    // Opacity still at 1.0 two seconds after the repeated text shows that the display time started
    // over at the second call.
    QTest::qWait(2000);
    QVERIFY(toast.isVisible());
    QCOMPARE(toast.property("popupOpacity").toFloat(), 1.0f);
    QCOMPARE(shownText(toast), QStringLiteral("same"));
}

void TestPopUp::fadesOutAndHides()
{
    PopUp toast;
    toast.popMessage(QStringLiteral("bye"));
    QTest::qWait(2500);
    QVERIFY(toast.isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!toast.isVisible(), 3000);
    // Once the toast is hidden the opacity is exactly 0, so the fade runs to its end before the
    // hide.
    QCOMPARE(toast.property("popupOpacity").toFloat(), 0.0f);
}

void TestPopUp::doesNotTakeFocus()
{
    QLineEdit editor;
    editor.setWindowTitle(QStringLiteral("focused editor"));
    editor.show();
    editor.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&editor));
    editor.setFocus();

    PopUp toast;
    toast.popMessage(QStringLiteral("incoming"));
    QVERIFY(QTest::qWaitForWindowExposed(&toast));
    QTest::qWait(300);
    // The toast must appear without activating: the editor stays the active window and keeps
    // keyboard focus.
    QCOMPARE(QApplication::activeWindow(), &editor);
    QVERIFY(editor.hasFocus());
    QVERIFY(!toast.isActiveWindow());
}

VEXTO_TEST_MAIN(TestPopUp)
#include "tst_popup.moc"
