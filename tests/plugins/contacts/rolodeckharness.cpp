#include "rolodeckharness.h"

#include "logging/logger.h"
#include "rolodeck.h"
#include "data/sqldatabase.h"
#include "data/models/sqlmodeltypes.h"
#include "presence/userstatus.h"

#include <QCoreApplication>
#include <QDockWidget>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWidget>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

void RolodeckHarness::prepareProcess()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Corvalent Network Systems"));
    QCoreApplication::setApplicationName(QStringLiteral("Vexto"));
    Logger::instance()->setLogLevel(LogLevel::Trace);
    SQLDataBase::instance(qApp);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    registerSqlModelTypes();
    qmlRegisterType<UserStatus>("Corvalent.UserStatus", 1, 0, "UserStatus");
}

bool RolodeckHarness::clearTables()
{
    QSqlQuery clean(QSqlDatabase::database());
    return clean.exec(QStringLiteral("DELETE FROM Contact")) && clean.exec(QStringLiteral("DELETE FROM ItemHistory"));
}

RolodeckHarness::RolodeckHarness(EventManager *bus)
    : m_plugin(new Rolodeck(this))
{
    m_plugin->eventManager = bus;
    connect(m_plugin, &Rolodeck::logMessage, this,
            [this](EventPluginInterface::ELogLevel level, QString writtenBy, QString message) {
                logs << QStringLiteral("%1|%2|%3").arg(level).arg(writtenBy, message);
            });
}

RolodeckHarness::~RolodeckHarness()
{
    delete m_dock;
}

bool RolodeckHarness::showPage()
{
    m_dock = qobject_cast<QDockWidget *>(m_plugin->homeWidget());
    if (!m_dock || !view())
        return false;
    m_dock->resize(320, 640);
    m_dock->show();
    return QTest::qWaitForWindowExposed(m_dock) && QTest::qWaitFor([this]() { return page() != nullptr; });
}

QQuickWidget *RolodeckHarness::view() const
{
    return m_dock ? qobject_cast<QQuickWidget *>(m_dock->widget()) : nullptr;
}

QQuickItem *RolodeckHarness::page() const
{
    QQuickWidget *widget = view();
    return widget && widget->status() == QQuickWidget::Ready ? widget->rootObject() : nullptr;
}

QStringList RolodeckHarness::logsAt(EventPluginInterface::ELogLevel level) const
{
    QStringList lines;
    const QString prefix = QString::number(level) + QLatin1Char('|');
    for (const QString &line : logs) {
        if (line.startsWith(prefix))
            lines << line;
    }
    return lines;
}
