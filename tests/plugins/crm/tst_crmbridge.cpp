/*
 * Checks the connector's start-up through CrmHarness, which hosts the plugin with a settings
 * store, an event bus and a log collector, against a CrmFixture that serves the token and bridge
 * endpoints over HTTPS. Before each test function, init prepares the fixture and writes the
 * configuration; the test then adjusts settings, builds a harness and calls start. Results are
 * read from the captured log lines, the names registered on the bus and the requests the fixture
 * recorded. A single dialed call serves as a probe: a bridge post proves the connector is
 * registered, configured and aimed at the right host.
 */
#include "contractcheck.h"
#include "crmbridge.h"
#include "crmfixture.h"
#include "crmharness.h"
#include "crmwords.h"
#include "eventmanager.h"
#include "protocol/settingskeys.h"
#include "protocol/sipheaders.h"
#include "testcertificate.h"
#include "testmain.h"

#include <QRegularExpression>
#include <QSignalSpy>

// Start-up of the connector: configuration, zones, bus, first token, banner.
class TestCrmbridge : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void contract();
    void startUp_data();
    void startUp();
    void missingConfigurationMakesItInactive();
    void onlyTheLoadedStatusStartsIt();
    void takenBusNameStillServesTheToken();
    void bannerOncePerLoadingPass();

private:
    void dialOnce(CrmHarness &harness);
    TestCertificate certificate;
    CrmFixture fixture;
};

void TestCrmbridge::init()
{
    // A failed prepare stops the test here, since every later check needs the fixture answering
    // and the connector pointed at it.
    QVERIFY(CrmHarness::prepare(fixture, certificate));
}

// Fakes one outgoing call to "2001" with a fresh session id header; with a working start-up this
// yields exactly one callnotify post.
void TestCrmbridge::dialOnce(CrmHarness &harness)
{
    harness.outgoingCall(QUuid::createUuid(), QStringLiteral("2001"),
                         {{QLatin1String(SipHeaders::SessionId), QUuid::createUuid().toString()}});
}

void TestCrmbridge::contract()
{
    // Checks the interface without calling start, so the plugin reads no settings and sends
    // nothing; an empty list from missingHome is the passing result.
    Crmbridge plugin;
    QCOMPARE(ContractCheck::missingHome(&plugin), QStringList());
    QVERIFY(qobject_cast<HomePluginInterface *>(&plugin));
    QCOMPARE(plugin.pluginName(), QStringLiteral("Zoho"));
    QVERIFY(plugin.sessionPluginName().isEmpty());
    QVERIFY(plugin.settingPages().isEmpty());
    QVERIFY(!plugin.homeWidget(nullptr));
    QCOMPARE(plugin.homeWidgetArea(), 4);
}

void TestCrmbridge::startUp_data()
{
    // Each row gives the user id, whether the token URL is set, the zone setting, the path prefix
    // expected on the API host, and the expected zone error or none.
    QTest::addColumn<QString>("userId");
    QTest::addColumn<bool>("withTokenUrl");
    QTest::addColumn<QString>("zone");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("zoneError");

    const QString none;
    // Only these five upper-case codes are accepted, and "US" alone maps to "/com" rather than its
    // own lower-cased code.
    QTest::newRow("US") << "zu-42" << true << "US" << "/com" << none;
    QTest::newRow("EU") << "zu-42" << true << "EU" << "/eu" << none;
    QTest::newRow("IN") << "zu-42" << true << "IN" << "/in" << none;
    QTest::newRow("CN") << "zu-42" << true << "CN" << "/cn" << none;
    QTest::newRow("AU") << "zu-42" << true << "AU" << "/au" << none;
    // Any other zone is logged as unknown in lower case, yet that lower-cased value still becomes
    // the prefix: "Jp" gives the error "…: jp" and the path "/jp/…", and an empty zone gives no
    // prefix at all.
    QTest::newRow("lower-case eu") << "zu-42" << true << "eu" << "/eu" << "Unknown client zone : eu";
    QTest::newRow("lower-case us is no US") << "zu-42" << true << "us" << "/us" << "Unknown client zone : us";
    QTest::newRow("other zone lower-cased") << "zu-42" << true << "Jp" << "/jp" << "Unknown client zone : jp";
    QTest::newRow("empty zone") << "zu-42" << true << "" << "" << "Unknown client zone : ";
    // Either setting on its own is enough for the connector to register and post; only both
    // missing makes it inactive, as the next test shows.
    QTest::newRow("token url only") << "" << true << "EU" << "/eu" << none;
    QTest::newRow("user id only") << "zu-42" << false << "EU" << "/eu" << none;
}

void TestCrmbridge::startUp()
{
    QFETCH(QString, userId);
    QFETCH(bool, withTokenUrl);
    QFETCH(QString, zone);
    QFETCH(QString, prefix);
    QFETCH(QString, zoneError);
    // These are written before the harness starts the plugin so that its start-up reads them.
    CrmHarness::setSetting(SettingsKeys::ZohoGroup, SettingsKeys::ZohoUserIdKey, userId);
    CrmHarness::setSetting(SettingsKeys::ZohoGroup, SettingsKeys::ZohoTokenUrlKey, withTokenUrl ? fixture.tokenUrl() : QString());
    CrmHarness::setSetting(SettingsKeys::ZohoGroup, SettingsKeys::ZohoClientZoneKey, zone);
    CrmHarness harness;
    harness.start();

    QVERIFY(harness.bus()->registeredNames().contains(QStringLiteral("ZOHO")));
    QCOMPARE(harness.messages(QStringLiteral("Unknown client zone")),
             zoneError.isEmpty() ? QStringList() : QStringList{zoneError});
    if (!zoneError.isEmpty())
        QVERIFY(harness.logged(HomePluginInterface::LOG_ERROR, zoneError));
    QVERIFY(harness.logged(HomePluginInterface::LOG_TRACE, QStringLiteral("Zoho user id : ") + userId));
    QVERIFY(harness.logged(HomePluginInterface::LOG_INFO, QStringLiteral("Sending request to get access token")));
    // Without a token URL the token request still goes out, and the failure line names an empty
    // URL between two spaces; QTRY is needed because both outcomes arrive asynchronously.
    if (withTokenUrl)
        QTRY_COMPARE(fixture.tokenRequests().size(), 1);
    else
        QTRY_COMPARE(harness.messages(QStringLiteral("Zoho request failed, URL :  ,")).size(), 1);

    // The zone's code names the API host: the fixture sees it in the path.
    dialOnce(harness);
    QTRY_COMPARE(fixture.bridgeRequests().size(), 1);
    // For the "EU" row this expects "/eu/phonebridge/v3/callnotify"; secure confirms the post went
    // over TLS.
    QCOMPARE(fixture.bridgeRequests().first().path, (prefix + QStringLiteral("/phonebridge/v3/callnotify")).toUtf8());
    QVERIFY(fixture.bridgeRequests().first().secure);
}

void TestCrmbridge::missingConfigurationMakesItInactive()
{
    CrmHarness::setSetting(SettingsKeys::ZohoGroup, SettingsKeys::ZohoUserIdKey, QString());
    CrmHarness::setSetting(SettingsKeys::ZohoGroup, SettingsKeys::ZohoTokenUrlKey, QString());
    CrmHarness harness;
    harness.start();

    QStringList errors;
    for (const CrmHarness::LogLine &line : harness.log()) {
        // Every line, errors or not, must come from "Crmbridge_Class".
        QCOMPARE(line.writtenBy, QStringLiteral("Crmbridge_Class"));
        if (line.level == HomePluginInterface::LOG_ERROR)
            errors << line.message;
    }
    QCOMPARE(errors, QStringList({QStringLiteral("Zoho client information is missing. Please configure this in the "
                                                 "provisioning server"),
                                  QStringLiteral("Zoho plugin will be inactive")}));
    QVERIFY(!harness.bus()->registeredNames().contains(QStringLiteral("ZOHO")));
    QVERIFY(harness.messages(QStringLiteral("Sending request")).isEmpty());
    dialOnce(harness);
    // A fixed wait gives any stray post time to reach the fixture, since the absence of a request
    // can't be awaited with QTRY.
    QTest::qWait(300);
    QCOMPARE(fixture.requests().size(), 0);
}

void TestCrmbridge::onlyTheLoadedStatusStartsIt()
{
    // Any status other than PLUGIN_LOADED must leave the plugin silent: no log line, no bus name,
    // no request. Each harness is destroyed at the end of its pass, before the next one is built.
    for (auto status : {HomePluginInterface::PLUGIN_LOADING, HomePluginInterface::PLUGIN_LOAD_FAILED}) {
        CrmHarness harness;
        harness.start(status);
        QVERIFY(harness.log().isEmpty());
        QVERIFY(!harness.bus()->registeredNames().contains(QStringLiteral("ZOHO")));
    }
    QTest::qWait(200);
    QCOMPARE(fixture.requests().size(), 0);
}

void TestCrmbridge::takenBusNameStillServesTheToken()
{
    CrmHarness harness;
    QObject other;
    // Another object takes the bus name "ZOHO" first. The connector still fetches its token, but a
    // dialed call then produces no bridge post.
    QVERIFY(harness.bus()->registerObject(QUuid::createUuid(), QStringLiteral("ZOHO"), QString(), &other));
    harness.start();
    QTRY_COMPARE(fixture.tokenRequests().size(), 1);
    dialOnce(harness);
    QTest::qWait(300);
    QCOMPARE(fixture.bridgeRequests().size(), 0);
}

void TestCrmbridge::bannerOncePerLoadingPass()
{
    CrmHarness harness;
    harness.start();
    // The start above writes no banner, while each of these calls writes exactly one, which gives
    // two in all.
    harness.plugin()->pluginLoadingComplete();
    harness.plugin()->pluginLoadingComplete();
    const QStringList banners = harness.messages(QStringLiteral("Zoho plugin is loaded"));
    QCOMPARE(banners.size(), 2);
    // The banner is the fixed version, then build info made of a three-letter word, a day padded
    // with a space, a four-digit year and an hh:mm:ss time.
    const QRegularExpression form(QStringLiteral(
        R"(^Zoho plugin is loaded, Version : 2\.7\.0\.1 , Build Info : \w{3} [ \d]\d \d{4} - \d\d:\d\d:\d\d$)"));
    QVERIFY2(form.match(banners.first()).hasMatch(), qPrintable(banners.first()));
    QVERIFY(harness.logged(HomePluginInterface::LOG_INFO, banners.first()));
}

VEXTO_TEST_GUILESS_MAIN(TestCrmbridge)
#include "tst_crmbridge.moc"
