/*
 * Loads each kit plugin shared object from the QvPlugins folder next to the test binary and checks
 * its contract. For each plugin it checks that the loader can create an instance, that the IID
 * starts with the project prefix and a dot, and that the metadata's Keys entry is an empty array.
 * It then checks that the object casts to the interface its row names and that the matching
 * ContractCheck helper reports nothing missing. A second test looks at the home plugin's
 * meta-object to see which signal signatures are registered, and whether string-based connects
 * succeed or fail by signature. Each test makes its own QPluginLoader, so the two tests share no
 * state.
 */
#include "contractcheck.h"
#include "eventplugininterface.h"
#include "homeplugininterface.h"
#include "sessionplugininterface.h"
#include "testmain.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPluginLoader>

class TestPluginContracts : public QObject
{
    Q_OBJECT
private slots:
    // Supplies one row per plugin kind; the kind column selects both the interface cast and the
    // ContractCheck helper used in kitPlugins.
    void kitPlugins_data();
    void kitPlugins();
    void signalsConnectByTheirStrings();
};

void TestPluginContracts::kitPlugins_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("kind");
    QTest::newRow("home") << QStringLiteral("HomePlugin/KitHome.so") << QStringLiteral("home");
    QTest::newRow("session") << QStringLiteral("SessionPlugin/KitSession.so") << QStringLiteral("session");
    QTest::newRow("event") << QStringLiteral("EventPlugin/KitEvent.so") << QStringLiteral("event");
}

void TestPluginContracts::kitPlugins()
{
    QFETCH(QString, file);
    QFETCH(QString, kind);
    // The path is built from the test binary's own directory, so the plugins must be built into a
    // QvPlugins folder beside this executable.
    QPluginLoader loader(QCoreApplication::applicationDirPath() + QStringLiteral("/QvPlugins/") + file);
    QObject *plugin = loader.instance();
    // On failure the loader's error string becomes the test message, so a missing file or
    // unresolved symbol is reported instead of a bare null pointer.
    QVERIFY2(plugin, qPrintable(loader.errorString()));
    const QString iid = loader.metaData().value(QStringLiteral("IID")).toString();
    // The prefix macro is joined to the dot by string-literal concatenation. An IID equal to the
    // bare prefix, with no dot and suffix, fails.
    QVERIFY(iid.startsWith(QStringLiteral(VEXTO_PLUGIN_IID_PREFIX ".")));
    // A missing Keys entry reads back as an undefined QJsonValue, which does not equal an empty
    // array, so each plugin must declare Keys as [] explicitly.
    QCOMPARE(loader.metaData().value(QStringLiteral("MetaData")).toObject().value(QStringLiteral("Keys")),
             QJsonValue(QJsonArray()));
    // Any kind other than home or session falls through to the event branch.
    if (kind == QLatin1String("home")) {
        QVERIFY(qobject_cast<HomePluginInterface *>(plugin));
        // An empty list means nothing is missing; on failure QCOMPARE prints the names
        // ContractCheck returned.
        QCOMPARE(ContractCheck::missingHome(plugin), QStringList());
    } else if (kind == QLatin1String("session")) {
        QVERIFY(qobject_cast<SessionPluginInterface *>(plugin));
        QCOMPARE(ContractCheck::missingSession(plugin), QStringList());
    } else {
        QVERIFY(qobject_cast<EventPluginInterface *>(plugin));
        QCOMPARE(ContractCheck::missingEvent(plugin), QStringList());
    }
}

void TestPluginContracts::signalsConnectByTheirStrings()
{
    QPluginLoader loader(QCoreApplication::applicationDirPath() + QStringLiteral("/QvPlugins/HomePlugin/KitHome.so"));
    QObject *plugin = loader.instance();
    QVERIFY(plugin);
    // The shortened forms of the ring request exist too, with the same fully qualified type.
    const QMetaObject *meta = plugin->metaObject();
    // This is the full two-argument form, looked up by its normalized signature.
    QVERIFY(meta->indexOfSignal("changeRingToneState(HomePluginInterface::ERingStatus,bool)") >= 0);
    // moc adds a second entry with the trailing defaulted argument dropped, so this one-argument
    // signature resolves as well.
    QVERIFY(meta->indexOfSignal("changeRingToneState(HomePluginInterface::ERingStatus)") >= 0);
    // A signature with an unqualified enum name and an extra QString argument matches no entry, so
    // the index is -1.
    QVERIFY(meta->indexOfSignal("changeRingToneState(ERingStatus,bool,QString)") < 0);
    // The leading 2 and 1 are the codes that the SIGNAL and SLOT macros prepend. connect
    // normalizes the spaced const-reference signature before looking it up, and the slot may take
    // fewer arguments than the signal.
    QVERIFY(QObject::connect(plugin, "2offerItem(const QJsonDocument &,const bool &,const bool &, const QUuid &)",
                             plugin, "1offerStatus(QJsonDocument)"));
    // No offerItem signal takes a single QString, so connect returns false.
    QVERIFY(!QObject::connect(plugin, "2offerItem(QString)", plugin, "1offerStatus(QJsonDocument)"));
}

VEXTO_TEST_GUILESS_MAIN(TestPluginContracts)
#include "tst_plugincontracts.moc"
