/*
 * Loads the built plugin file with QPluginLoader, as the program does, and checks its interface:
 * no contract event missing, its plugin name, its home dock area and no session widget. After
 * connecting the log signal, it calls pluginLoadingComplete and expects exactly one banner line.
 * onLog stores each line as level|writer|message, the same form as the other tests.
 */
#include "contractcheck.h"
#include "eventplugininterface.h"
#include "testmain.h"

#include <QPluginLoader>
#include <QRegularExpression>

// The deliverable as the program's loader finds it.
class TestRolodeckPlugin : public QObject
{
    Q_OBJECT
public slots:
    void onLog(EventPluginInterface::ELogLevel level, QString writtenBy, QString message)
    {
        m_lines << QStringLiteral("%1|%2|%3").arg(level).arg(writtenBy, message);
    }

private slots:
    void loadsAsAnEventPluginWithItsBanner()
    {
        QPluginLoader loader(QStringLiteral(VEXTO_BIN_DIR "/QvPlugins/EventPlugin/Rolodeck.so"));
        QObject *instance = loader.instance();
        QVERIFY2(instance, qPrintable(loader.errorString()));
        auto *plugin = qobject_cast<EventPluginInterface *>(instance);
        QVERIFY(plugin);
        // An empty list means no required event is missing.
        QCOMPARE(ContractCheck::missingEvent(instance), QStringList());
        QCOMPARE(plugin->pluginName(), QStringLiteral("Rolodeck"));
        QCOMPARE(plugin->homeWidgetArea(), int(Qt::TopDockWidgetArea));
        QVERIFY(!plugin->sessionWidget(QStringLiteral("CALL"), QUuid::createUuid(), QUuid::createUuid(), {}).widget);

        // Old-style SIGNAL and SLOT strings match by signature text, so connect fails if the
        // plugin declares the signal differently.
        QVERIFY(connect(instance, SIGNAL(logMessage(EventPluginInterface::ELogLevel,QString,QString)), this,
                        SLOT(onLog(EventPluginInterface::ELogLevel,QString,QString))));
        plugin->pluginLoadingComplete();
        QCOMPARE(m_lines.size(), 1);
        const QRegularExpression banner(QStringLiteral(
            R"(^2\|Rolodeck\|Rolodeck plugin is loaded, Version : 2\.5\.0\.0 , Build Info : \w{3} [ \d]\d \d{4} - \d\d:\d\d:\d\d$)"));
        QVERIFY2(banner.match(m_lines.first()).hasMatch(), qPrintable(m_lines.first()));
    }

private:
    QStringList m_lines;
};

VEXTO_TEST_GUILESS_MAIN(TestRolodeckPlugin)
#include "tst_rolodeckplugin.moc"
