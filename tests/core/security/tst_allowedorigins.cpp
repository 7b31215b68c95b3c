/*
 * Checks AllowedOrigins, which uses settings in the shared DataStore to decide whether a Host
 * header names the local machine and whether an Origin header belongs to a configured page. init
 * clears every settings key the class reads. Each test then writes only the values it needs and
 * builds a fresh AllowedOrigins over the store. The rows set the matching rules: scheme, host and
 * effective port must all match, and loopback pages pass even under an empty operator list. An
 * operator list replaces the derived origins unless it fails to parse, and later writes to the
 * store take effect without rebuilding the object.
 */
#include "datastore.h"
#include "protocol/appidentity.h"
#include "protocol/localapiwords.h"
#include "protocol/screenpopwords.h"
#include "protocol/settingskeys.h"
#include "security/allowedorigins.h"
#include "testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>

namespace S = SettingsKeys;

namespace {
// Writer name passed with every store write in this file, including the clearing writes in init.
const QString Tag = QStringLiteral("Test_Class");

// Turns the C-string settings names into the QString form the store's API takes.
QString str(const char *text)
{
    return QString::fromLatin1(text);
}
} // namespace

class TestAllowedOrigins : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void hostCheck_data();
    void hostCheck();
    void configuredOrigins_data();
    void configuredOrigins();
    void operatorListWins_data();
    void operatorListWins();
    void followsSettingChanges();
    void bookmarksAndProvisioningServer();

private:
    // Process-wide store shared by every test, so values written by one test stay visible to the
    // next unless init clears them.
    DataStore *m_store = nullptr;
};

void TestAllowedOrigins::initTestCase()
{
    // Parented to the test object so the instance lives for the whole run.
    m_store = DataStore::instance(QLatin1String(AppIdentity::Organization), QLatin1String(AppIdentity::Application), this);
}

void TestAllowedOrigins::init()
{
    // Every key AllowedOrigins reads in these tests. Writing an empty QVariant to each before
    // every test stops values from an earlier row or test from widening the allowed set.
    const QList<QPair<const char *, const char *>> keys{
        {S::GeneralSettingGroup, S::AllowedOriginsKey},       {S::GeneralSettingGroup, S::StateChangeUrlKey},
        {S::GeneralSettingGroup, S::StartupUrlKey},           {S::ScreenPopupGroup, S::ScreenPopupKey},
        {S::ZohoGroup, S::ZohoRecordUrlKey},           {S::ZohoGroup, S::ZohoClientZoneKey},
        {S::LoginCredentialsGroup, S::ProvisioningIpKey}};
    for (const auto &key : keys)
        m_store->writeInfo(str(key.first), str(key.second), QVariant(), Tag);
}

void TestAllowedOrigins::hostCheck_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<bool>("local");
    // A request with no Host header at all counts as local.
    QTest::newRow("none") << QByteArray() << true;
    QTest::newRow("ipv4") << QByteArray("127.0.0.1") << true;
    QTest::newRow("ipv4 port") << QByteArray("127.0.0.1:56988") << true;
    QTest::newRow("localhost") << QByteArray("localhost:29257") << true;
    // The name comparison ignores case.
    QTest::newRow("localhost upper") << QByteArray("LocalHost") << true;
    QTest::newRow("ipv6") << QByteArray("[::1]:56987") << true;
    // A foreign name is refused even with a loopback-style port. Only literal loopback names pass,
    // not names that may resolve to loopback.
    QTest::newRow("rebound name") << QByteArray("attacker.example:56988") << false;
    // A prefix is not enough: the whole host must be localhost.
    QTest::newRow("localhost suffix") << QByteArray("localhost.attacker.example") << false;
    QTest::newRow("other loopback") << QByteArray("127.0.0.2:56988") << false;
    // IPv6 must be bracketed as in a URL authority; a bare ::1 fails.
    QTest::newRow("bare ipv6") << QByteArray("::1") << false;
}

void TestAllowedOrigins::hostCheck()
{
    QFETCH(QByteArray, host);
    QFETCH(bool, local);
    QCOMPARE(AllowedOrigins::isLocalHost(host), local);
}

void TestAllowedOrigins::configuredOrigins_data()
{
    QTest::addColumn<QByteArray>("origin");
    QTest::addColumn<bool>("allowed");
    // A request without an Origin header is allowed.
    QTest::newRow("no origin") << QByteArray() << true;
    QTest::newRow("loopback page") << QByteArray("http://127.0.0.1:8080") << true;
    QTest::newRow("localhost page") << QByteArray("https://localhost") << true;
    QTest::newRow("ipv6 loopback page") << QByteArray("http://[::1]:3000") << true;
    // Derived from the state-change URL written below: wss becomes https and the explicit port
    // 8443 is kept. The same host on the default port 443 is therefore refused on the next row.
    QTest::newRow("contact centre") << QByteArray("https://cc.corvalent.test:8443") << true;
    QTest::newRow("contact centre other port") << QByteArray("https://cc.corvalent.test") << false;
    QTest::newRow("startup url") << QByteArray("https://portal.corvalent.test") << true;
    // Scheme and host compare without regard to case.
    QTest::newRow("startup url upper case") << QByteArray("HTTPS://PORTAL.corvalent.test") << true;
    // An explicit :443 on https equals the default port, so it matches the portless startup URL.
    QTest::newRow("startup url explicit default port") << QByteArray("https://portal.corvalent.test:443") << true;
    // The same host with a different scheme is refused.
    QTest::newRow("startup url plain http") << QByteArray("http://portal.corvalent.test") << false;
    QTest::newRow("second startup url") << QByteArray("http://intranet.corvalent.test:8080") << true;
    QTest::newRow("web screen pop") << QByteArray("https://crm.corvalent.test") << true;
    // Screen-pop rules of the application type add no origin; only the web rules do.
    QTest::newRow("application pop is no origin") << QByteArray("https://app.corvalent.test") << false;
    // A rule whose host is a {{...}} placeholder cannot be turned into an origin and adds nothing.
    QTest::newRow("placeholder host") << QByteArray("https://{{a}}.corvalent.test") << false;
    QTest::newRow("record url") << QByteArray("https://records.corvalent.test") << true;
    // Client zone EU adds the CRM web app origin for that zone only, so the .com host on the next
    // row is refused.
    QTest::newRow("crm web app of zone") << QByteArray("https://crm.zoho.eu") << true;
    QTest::newRow("crm web app of other zone") << QByteArray("https://crm.zoho.com") << false;
    QTest::newRow("unknown page") << QByteArray("https://attacker.example") << false;
    // The literal text null is refused.
    QTest::newRow("null origin") << QByteArray("null") << false;
}

void TestAllowedOrigins::configuredOrigins()
{
    QFETCH(QByteArray, origin);
    QFETCH(bool, allowed);
    // Leading and trailing spaces and the /ws path are dropped when the origin is derived.
    m_store->writeInfo(str(S::GeneralSettingGroup), str(S::StateChangeUrlKey), QStringLiteral(" wss://cc.corvalent.test:8443/ws "), Tag);
    // The startup URL may hold a list, and each entry adds its own origin. A {{a}} placeholder in
    // the query does not stop the host from counting.
    m_store->writeInfo(str(S::GeneralSettingGroup), str(S::StartupUrlKey),
                       QStringList{QStringLiteral("https://portal.corvalent.test/home?a={{a}}"),
                                   QStringLiteral("http://intranet.corvalent.test:8080/")},
                       Tag);
    // Three rules: a web pop, an application pop and a web pop with a templated host. Only the
    // first yields an allowed origin.
    const QJsonArray rules{
        QJsonObject{{ScreenPopRuleKey::PopupType, QStringLiteral("web")}, {QStringLiteral("web_pop"), QStringLiteral("webview")},
                    {ScreenPopRuleKey::Command, QStringLiteral("https://crm.corvalent.test/c?n={{n}}")}},
        QJsonObject{{ScreenPopRuleKey::PopupType, ScreenPopRuleKey::PopupTypeApp}, {ScreenPopRuleKey::Command, QStringLiteral("https://app.corvalent.test/")}},
        QJsonObject{{ScreenPopRuleKey::PopupType, QStringLiteral("web")}, {ScreenPopRuleKey::Command, QStringLiteral("https://{{a}}.corvalent.test/")}},
    };
    // Rules are stored as compact JSON text, the form AllowedOrigins parses.
    m_store->writeInfo(str(S::ScreenPopupGroup), str(S::ScreenPopupKey),
                       QString::fromUtf8(QJsonDocument(rules).toJson(QJsonDocument::Compact)), Tag);
    m_store->writeInfo(str(S::ZohoGroup), str(S::ZohoRecordUrlKey), QStringLiteral("https://records.corvalent.test/rec/"), Tag);
    m_store->writeInfo(str(S::ZohoGroup), str(S::ZohoClientZoneKey), QStringLiteral("EU"), Tag);
    // Built after all writes for this row, so every derived origin is in place before allows() is
    // asked.
    AllowedOrigins origins(m_store);
    QCOMPARE(origins.allows(origin), allowed);
}

void TestAllowedOrigins::operatorListWins_data()
{
    QTest::addColumn<QVariant>("list");
    QTest::addColumn<QByteArray>("origin");
    QTest::addColumn<bool>("allowed");
    // Operator list given as JSON text; entries keep their explicit ports.
    const QString json = QStringLiteral("[\"https://tool.corvalent.test\", \"http://other.corvalent.test:81\"]");
    QTest::newRow("listed, json text") << QVariant(json) << QByteArray("https://tool.corvalent.test") << true;
    QTest::newRow("listed with port") << QVariant(json) << QByteArray("http://other.corvalent.test:81") << true;
    // Once a list is set, origins derived from other settings no longer count, even the startup
    // URL written in operatorListWins.
    QTest::newRow("configured server not listed") << QVariant(json) << QByteArray("https://portal.corvalent.test") << false;
    // A QVariantList value is accepted as well as JSON text.
    QTest::newRow("list value") << QVariant(QVariantList{QStringLiteral("https://tool.corvalent.test")})
                                << QByteArray("https://tool.corvalent.test") << true;
    // A * entry allows any origin.
    QTest::newRow("star") << QVariant(QStringLiteral("[\"*\"]")) << QByteArray("https://attacker.example") << true;
    // Loopback pages stay allowed even when the list is empty.
    QTest::newRow("empty list keeps loopback") << QVariant(QStringLiteral("[]")) << QByteArray("http://localhost:3000") << true;
    QTest::newRow("empty list") << QVariant(QStringLiteral("[]")) << QByteArray("https://portal.corvalent.test") << false;
    // Text that fails to parse is ignored and the derived origins apply again, so the startup URL
    // passes.
    QTest::newRow("malformed falls back") << QVariant(QStringLiteral("[not json")) << QByteArray("https://portal.corvalent.test")
                                          << true;
}

void TestAllowedOrigins::operatorListWins()
{
    QFETCH(QVariant, list);
    QFETCH(QByteArray, origin);
    QFETCH(bool, allowed);
    // The startup URL alone would allow the portal page; the rows show when the operator list
    // overrides it.
    m_store->writeInfo(str(S::GeneralSettingGroup), str(S::StartupUrlKey), QStringLiteral("https://portal.corvalent.test"), Tag);
    m_store->writeInfo(str(S::GeneralSettingGroup), str(S::AllowedOriginsKey), list, Tag);
    AllowedOrigins origins(m_store);
    QCOMPARE(origins.allows(origin), allowed);
}

void TestAllowedOrigins::followsSettingChanges()
{
    // Built before the state-change URL exists, so the checks below prove it follows store writes
    // instead of reading the settings once.
    AllowedOrigins origins(m_store);
    const QByteArray page("https://cc.corvalent.test");
    QVERIFY(!origins.allows(page));
    m_store->writeInfo(str(S::GeneralSettingGroup), str(S::StateChangeUrlKey), QStringLiteral("wss://cc.corvalent.test/ws"), Tag);
    QVERIFY(origins.allows(page));
    // A group write is followed too: the old origin is dropped and the new ws address yields a
    // plain http origin on the default port.
    m_store->writeGroupInfo(str(S::GeneralSettingGroup), {{str(S::StateChangeUrlKey), QStringLiteral("ws://other.corvalent.test")}}, Tag);
    QVERIFY(!origins.allows(page));
    QVERIFY(origins.allows("http://other.corvalent.test"));
}

void TestAllowedOrigins::bookmarksAndProvisioningServer()
{
    // In-memory SQLite database on the default connection. The test relies on AllowedOrigins
    // reading the Bookmarks table through it.
    QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    database.setDatabaseName(QStringLiteral(":memory:"));
    QVERIFY(database.open());
    QSqlQuery query(database);
    // Only the columns the check needs. isFromProv marks bookmarks that came from provisioning.
    QVERIFY(query.exec(QStringLiteral("CREATE TABLE Bookmarks (id TEXT, name TEXT, location TEXT, url TEXT, isFromProv INTEGER)")));
    // A provisioned bookmark (isFromProv 1) adds the origin of its url.
    QVERIFY(query.exec(QStringLiteral("INSERT INTO Bookmarks VALUES ('1', 'Wiki', '/', 'https://wiki.corvalent.test/start', 1)")));
    // What the agent bookmarked with Ctrl+D configures nothing.
    QVERIFY(query.exec(
        QStringLiteral("INSERT INTO Bookmarks VALUES ('2', 'Shop', '/', 'https://shop.attacker.test/', 0)")));

    // Provisioning address stored as host:port with no scheme.
    m_store->writeInfo(str(S::LoginCredentialsGroup), str(S::ProvisioningIpKey), QStringLiteral("prov.corvalent.test:8443"), Tag);
    AllowedOrigins origins(m_store);
    // A provisioning server passed in directly adds its own origin next to the stored address.
    origins.setProvisioningServer(QStringLiteral("https://cli.corvalent.test/"));
    QVERIFY(origins.allows("https://wiki.corvalent.test"));
    QVERIFY(!origins.allows("https://shop.attacker.test"));
    // Because the stored address has no scheme, both https and http are allowed on its port.
    QVERIFY(origins.allows("https://prov.corvalent.test:8443"));
    QVERIFY(origins.allows("http://prov.corvalent.test:8443"));
    QVERIFY(origins.allows("https://cli.corvalent.test"));
    // The provisioning page's address is kept after the agent's own store took over.
    m_store->writeInfo(str(S::LoginCredentialsGroup), str(S::ProvisioningIpKey), QVariant(), Tag);
    QVERIFY(origins.allows("https://prov.corvalent.test:8443"));
    // Closes the in-memory database, which discards its tables.
    database.close();
}

VEXTO_TEST_GUILESS_MAIN(TestAllowedOrigins)
#include "tst_allowedorigins.moc"
