#include "logfile.h"
#include "logging/logger.h"
#include "sessionbutton.h"
#include "sessionwindow.h"
#include "testmain.h"

#include <QDockWidget>
#include <QMainWindow>
#include <QPointer>
#include <QSignalSpy>

class TestSessionWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void addDockRefusesDuplicatesAndNull();
    void hiddenAtCreationRestoresAllDocks();
    void docksHiddenByTheAgentStayHidden();
    void autoCloseNeedsASessionId();
    void deletingTheWindowDeletesItsDocks();
    void buttonSelectsOnPress();

private:
    QMainWindow m_main;
};

namespace {

QDockWidget *dock(const QString &title)
{
    return new QDockWidget(title);
}

} // namespace

void TestSessionWindow::initTestCase()
{
    Logger::instance()->setLogLevel(LogLevel::Trace);
    m_main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&m_main));
}

void TestSessionWindow::addDockRefusesDuplicatesAndNull()
{
    SessionWindow window(&m_main);
    window.setMainWindow(&m_main);
    QDockWidget *first = dock(QStringLiteral("first"));
    QScopedPointer<QDockWidget> second(dock(QStringLiteral("second")));
    QVERIFY(window.addDock(QStringLiteral("Panel"), first, Qt::RightDockWidgetArea));
    QVERIFY(!window.addDock(QStringLiteral("Panel"), second.data(), Qt::RightDockWidgetArea));
    QVERIFY(!window.addDock(QStringLiteral("Other"), nullptr, Qt::RightDockWidgetArea));
    QCOMPARE(first->objectName(), QStringLiteral("Panel"));
    QCOMPARE(m_main.dockWidgetArea(first), Qt::RightDockWidgetArea);
    QVERIFY(second->parent() == nullptr);
}

void TestSessionWindow::hiddenAtCreationRestoresAllDocks()
{
    SessionWindow window(&m_main);
    window.setMainWindow(&m_main);
    const QUuid id = QUuid::createUuid();
    window.setSessionId(id);
    QDockWidget *a = dock(QStringLiteral("a"));
    QDockWidget *b = dock(QStringLiteral("b"));
    window.addDock(QStringLiteral("A"), a, Qt::TopDockWidgetArea);
    window.addDock(QStringLiteral("B"), b, Qt::RightDockWidgetArea);
    window.initVisibility(false);
    QVERIFY(LogFile::lines(Logger::instance()->logFilePath())
                .last()
                .endsWith(QStringLiteral("| SessionWindow_Class       | Session Created, SessionID : ")
                          + id.toString(QUuid::WithoutBraces) + QStringLiteral(" session visibility : 0 ")));
    QVERIFY(!a->isVisible());
    QVERIFY(!b->isVisible());
    window.restoreSession();
    QVERIFY(a->isVisible());
    QVERIFY(b->isVisible());
    QCOMPARE(window.docksSize(), a->size() + b->size());
}

void TestSessionWindow::docksHiddenByTheAgentStayHidden()
{
    SessionWindow window(&m_main);
    window.setMainWindow(&m_main);
    QDockWidget *call = dock(QStringLiteral("call"));
    QDockWidget *browser = dock(QStringLiteral("browser"));
    window.addDock(QStringLiteral("Call"), call, Qt::TopDockWidgetArea);
    window.addDock(QStringLiteral("Browser"), browser, Qt::RightDockWidgetArea);
    window.initVisibility(true);
    // The main window's layout shows new docks on its next pass.
    QTRY_VERIFY(call->isVisible());
    browser->toggleViewAction()->trigger();
    QVERIFY(!browser->isVisible());
    window.hideSession();
    QVERIFY(!call->isVisible());
    window.restoreSession();
    QVERIFY(call->isVisible());
    QVERIFY(!browser->isVisible());
}

void TestSessionWindow::autoCloseNeedsASessionId()
{
    SessionWindow window(&m_main);
    QSignalSpy closeMe(&window, &SessionWindow::closeMe);
    window.autoCloseTimer()->start(10);
    QTest::qWait(100);
    QCOMPARE(closeMe.count(), 0);
    const QUuid id = QUuid::createUuid();
    window.setSessionId(id);
    window.autoCloseTimer()->start(10);
    QTRY_COMPARE(closeMe.count(), 1);
    QCOMPARE(closeMe.first().first().toUuid(), id);
}

void TestSessionWindow::deletingTheWindowDeletesItsDocks()
{
    auto *window = new SessionWindow(&m_main);
    window->setMainWindow(&m_main);
    QPointer<QDockWidget> panel = dock(QStringLiteral("panel"));
    window->addDock(QStringLiteral("Panel"), panel, Qt::TopDockWidgetArea);
    delete window;
    QVERIFY(!panel.isNull());
    QVERIFY(panel->parent() == nullptr);
    QVERIFY(!m_main.findChildren<QDockWidget *>().contains(panel.data()));
    QTRY_VERIFY(panel.isNull());
}

void TestSessionWindow::buttonSelectsOnPress()
{
    SessionButton button;
    const QUuid id = QUuid::createUuid();
    button.setSessionId(id);
    button.show();
    QSignalSpy clicked(&button, &SessionButton::actionClicked);
    QTest::mousePress(&button, Qt::LeftButton);
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(clicked.first().first().toUuid(), id);
    QTest::mouseRelease(&button, Qt::LeftButton);
    QCOMPARE(clicked.count(), 1);
}

VEXTO_TEST_MAIN(TestSessionWindow)
#include "tst_sessionwindow.moc"
