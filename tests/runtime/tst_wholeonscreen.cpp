#include "testmain.h"
#include "wholeonscreen.h"

#include <QScreen>
#include <QWidget>

// Windows the program opens land whole on the agent's screen, whatever size
// they are and wherever they were last.
class TestWholeOnScreen : public QObject
{
    Q_OBJECT
private slots:
    void place_data();
    void place();
    void shownWindowKeepsItsFrameOnScreen();
};

void TestWholeOnScreen::place_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("movedTo"); // (-1, -1): never moved
    // Where the window's top-left corner goes, relative to the screen's free area.
    QTest::addColumn<QPoint>("expected");
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const auto centred = [&area](QSize size) {
        return QPoint((area.width() - size.width()) / 2, (area.height() - size.height()) / 2);
    };
    QTest::newRow("about, never moved") << QSize(350, 350) << QPoint(-1, -1) << centred(QSize(350, 350));
    QTest::newRow("settings, never moved") << QSize(700, 650) << QPoint(-1, -1) << centred(QSize(700, 650));
    QTest::newRow("left below the screen") << QSize(350, 350) << QPoint(area.width() - 100, area.height() - 40)
                                           << QPoint(area.width() - 350, area.height() - 350);
    QTest::newRow("left above and beside it") << QSize(350, 350) << QPoint(-200, -50) << QPoint(0, 0);
    QTest::newRow("taller than the screen") << QSize(400, area.height() + 200) << QPoint(100, 300) << QPoint(100, 0);
}

void TestWholeOnScreen::place()
{
    QFETCH(QSize, size);
    QFETCH(QPoint, movedTo);
    QFETCH(QPoint, expected);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget window;
    window.setFixedSize(size);
    if (movedTo != QPoint(-1, -1))
        window.move(area.topLeft() + movedTo);
    WholeOnScreen::place(&window);
    QCOMPARE(window.pos(), area.topLeft() + expected);
}

// Once shown, the window keeps its place when it is still whole on the
// screen, and comes back inside when it was left outside.
void TestWholeOnScreen::shownWindowKeepsItsFrameOnScreen()
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget window;
    window.setFixedSize(350, 350);
    WholeOnScreen::place(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QPoint placed = window.pos();
    WholeOnScreen::place(&window);
    QCOMPARE(window.pos(), placed);
    window.move(area.right() - 10, area.bottom() - 10);
    WholeOnScreen::place(&window);
    QTRY_VERIFY(area.contains(window.frameGeometry()));
}

VEXTO_TEST_MAIN(TestWholeOnScreen)
#include "tst_wholeonscreen.moc"
