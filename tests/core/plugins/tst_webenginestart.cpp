#include "datastore.h"
#include "eventmanager.h"
#include "logging/logger.h"
#include "plugins/pluginfactory.h"
#include "plugins/webenginestarter.h"
#include "protocol/appidentity.h"
#include "testmain.h"

// The web engine's defaults wait for the first plugin that brings the engine,
// and reach it before its instance exists.
class TestWebEngineStart : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void defaultsWaitForAWebPlugin();

private:
    PluginFactory *m_factory = nullptr;
};

void TestWebEngineStart::initTestCase()
{
    QCoreApplication::setOrganizationName(QLatin1String(AppIdentity::Organization));
    QCoreApplication::setApplicationName(QLatin1String(AppIdentity::Application));
    Logger::instance()->setLogLevel(0);
    DataStore::instance(QLatin1String(AppIdentity::Organization), QLatin1String(AppIdentity::Application), qApp);
    m_factory = PluginFactory::instance(new EventManager(this), nullptr);
}

void TestWebEngineStart::cleanupTestCase()
{
    delete m_factory;
}

void TestWebEngineStart::defaultsWaitForAWebPlugin()
{
    QVERIFY(!WebEngineStarter::engineLoaded());
    QVERIFY(m_factory->loadEventPlugin(QStringLiteral("KitEvent")));
    QVERIFY(!WebEngineStarter::engineLoaded());
    QVERIFY(!WebEngineStarter::defaultsApplied());

    EventPluginInterface *web = m_factory->loadEventPlugin(QStringLiteral("KitWeb"));
    QVERIFY(web);
    QVERIFY(WebEngineStarter::engineLoaded());
    QVERIFY(WebEngineStarter::defaultsApplied());
    QCOMPARE(web->property("defaultsSeen").toStringList(),
             (QStringList{QStringLiteral("PluginsEnabled"), QStringLiteral("PdfViewerEnabled"),
                          QStringLiteral("DnsPrefetchEnabled")}));
    // Applied once: a second call changes nothing and reports success.
    QVERIFY(WebEngineStarter::applyDefaults());
}

int main(int argc, char **argv)
{
    // As the program does before its application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    TestHome home;
    QApplication app(argc, argv);
    TestWebEngineStart tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_webenginestart.moc"
