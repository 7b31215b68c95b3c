/*
 * Tests ProvisioningUser against a local ProvisioningFixture server speaking HTTP or HTTPS. Each
 * slot builds a user with a secure mode and a timeout, sends a request, and waits until a response
 * carries a state other than Loading or Running. It then checks the status and response emissions,
 * the requests the fixture received, the log written since the slot began, and what was stored. A
 * successful login switches the shared DataStore to a per-agent settings file and opens a
 * per-agent SQLite database. Before each slot, init reopens the default store and clears the
 * CA-file setting, so one slot's switch or trust setting does not carry into the next. Credential
 * logins send the Marker text as password, and cleanupTestCase checks that it never reached the
 * log.
 */
#include "datastore.h"
#include "freeport.h"
#include "logfile.h"
#include "logging/logger.h"
#include "protocol/appidentity.h"
#include "protocol/settingskeys.h"
#include "provisioning/provisioninguser.h"
#include "provisioningfixture.h"
#include "testcertificate.h"
#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>

namespace {

const QString Org = QLatin1String(AppIdentity::Organization);
const QString App = QLatin1String(AppIdentity::Application);
// A distinctive password value that can be searched for in log and settings files.
const QString Marker = QStringLiteral("pw-marker-5519");
// Kept as an int so it compares directly with the int code argument of response.
constexpr int Information = Provisioning::Information;

// None: nothing listens at the address. Plain: the fixture without TLS. Tls: the fixture serving
// the test certificate.
enum class Server { None, Plain, Tls };
// Option trusts the certificate through setCaFile, and Setting through the CA-file key in the
// store.
enum class Trust { Nothing, Option, Setting };

} // namespace

// Registered so these types can serve as data-table columns.
Q_DECLARE_METATYPE(ProvisioningFixture::Reply)
Q_DECLARE_METATYPE(Server)
Q_DECLARE_METATYPE(Trust)

namespace {

// The four arguments of one response emission: state, code, message and the extra JSON object.
struct Report {
    int state;
    int code;
    QString message;
    QJsonObject extra;
};

// The log written from now on.
class LogTail : public LogFile::Tail
{
public:
    LogTail()
        : LogFile::Tail(Logger::instance()->logFilePath())
    {
    }
    // Used to assert that a log line, such as the https fallback, appears exactly once.
    int count(const QString &fragment) const { return text().count(fragment); }
};

// The state is the first argument of each status emission.
QList<int> states(const QSignalSpy &spy)
{
    QList<int> result;
    for (const QList<QVariant> &arguments : spy)
        result << arguments.at(0).toInt();
    return result;
}

QList<Report> reports(const QSignalSpy &spy)
{
    QList<Report> result;
    for (const QList<QVariant> &arguments : spy)
        result << Report{arguments.at(0).toInt(), arguments.at(1).toInt(), arguments.at(2).toString(),
                         arguments.at(3).toJsonObject()};
    return result;
}

// Any other state, such as success, failure or an account choice, ends the wait.
bool finished(const QSignalSpy &responses)
{
    for (const QList<QVariant> &arguments : responses) {
        const int state = arguments.at(0).toInt();
        if (state != Provisioning::Loading && state != Provisioning::Running)
            return true;
    }
    return false;
}

// A file that cannot be opened reads as empty, so a missing file compares equal to an empty
// expectation.
QByteArray fileContent(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Reads through DataStore::current(), which after a login is the agent's own store.
QString storeText(const char *group, const char *key)
{
    return DataStore::current()->getData(QLatin1String(group), QLatin1String(key)).toString();
}

// Runs on the default connection and sorts the values so row order does not matter; a failing
// statement yields an empty list.
QStringList column(const QString &statement)
{
    QStringList values;
    QSqlQuery query(QSqlDatabase::database());
    query.exec(statement);
    while (query.next())
        values << query.value(0).toString();
    values.sort();
    return values;
}

QString dataFolder()
{
    return TestHome::current()->appDataDir(Org, App);
}

// Settings files live in the organization folder under the test home's config directory, for
// example Vexto1001.conf.
QString settingsFolder()
{
    return TestHome::current()->configHome() + QLatin1Char('/') + Org;
}

// A minimal account for Accounts replies, holding only the agent id, groups and bookmarks.
QJsonObject account(const QString &agent, const QJsonArray &groups, const QJsonArray &bookmarks)
{
    return QJsonObject{
        {QStringLiteral("account_info"), QJsonObject{{QStringLiteral("agent_id"), agent}}},
        {QStringLiteral("groups"), groups},
        {QStringLiteral("bookmarks"), bookmarks},
    };
}

// Each contact gets the name given and a call list of ["100"].
QJsonObject group(const QString &id, const QString &name, const QStringList &contacts)
{
    QJsonArray members;
    for (const QString &contact : contacts)
        members.append(QJsonObject{{QStringLiteral("name"), contact}, {QStringLiteral("call"), QJsonArray{"100"}}});
    return QJsonObject{
        {QStringLiteral("group_id"), id}, {QStringLiteral("group_name"), name}, {QStringLiteral("contacts"), members}};
}

QJsonObject bookmark(const QString &name)
{
    return QJsonObject{{QStringLiteral("bookmark_name"), name},
                       {QStringLiteral("bookmark_location"), QStringLiteral("bar")},
                       {QStringLiteral("bookmark_url"), QStringLiteral("http://127.0.0.1/") + name}};
}

} // namespace

class TestProvisioningUser : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void databaseWaitsForTheLogin();
    void credentialsLoginStoresTheSingleAccount();
    void severalAccountsWaitForTheChoice();
    void refusedOrBrokenReplies_data();
    void refusedOrBrokenReplies();
    void replyThatIsNotJsonStoresAnEmptyProfile();
    void secureModesAndFallback_data();
    void secureModesAndFallback();
    void caFileWithoutCertificates();
    void requestTimesOut();
    void onlyTheLatestRequestCounts();
    void systemLogin_data();
    void systemLogin();
    void reprovisioningReplacesOnlyProvisionedRows();
    void unsafeIdsStayInTheirFolders_data();
    void unsafeIdsStayInTheirFolders();
    void abortReportsAborted();

private:
    std::unique_ptr<ProvisioningUser> makeUser(int mode);
    void provision(ProvisioningUser &user, QSignalSpy &responses, const QString &address, const QString &agent);

    DataStore *m_store = nullptr;
    // The certificate and key are made once in initTestCase and kept here for every slot.
    QTemporaryDir m_certificates;
    QString m_certificate;
    QString m_key;
};

void TestProvisioningUser::initTestCase()
{
    QCoreApplication::setOrganizationName(Org);
    QCoreApplication::setApplicationName(App);
    // This version comes back in the request body's version field.
    QCoreApplication::setApplicationVersion(QStringLiteral("2.5.1.0"));
    Logger::instance()->setLogLevel(LogLevel::Trace);
    m_store = DataStore::instance(Org, App, qApp);
    const TestCertificate made(m_certificates.path());
    QVERIFY(made.isValid());
    m_certificate = made.certificateFile();
    m_key = made.keyFile();
}

void TestProvisioningUser::init()
{
    // Puts the store back on its default file and clears the CA-file setting, so only the slot
    // that writes the setting trusts through it.
    m_store->reopen(Org, App, qApp);
    m_store->writeInfo(QLatin1String(SettingsKeys::GeneralSettingGroup),
                       QLatin1String(SettingsKeys::ProvisioningCaFileKey), QString(), QStringLiteral("test"));
}

void TestProvisioningUser::cleanupTestCase()
{
    // Runs after all slots, over the whole log file.
    QVERIFY(!fileContent(Logger::instance()->logFilePath()).contains(Marker.toUtf8()));
}

// The program makes its user before the first window: the database opens with the login that needs it.
void TestProvisioningUser::databaseWaitsForTheLogin()
{
    // Making a user in mode 1 must not open the default database connection.
    const auto user = makeUser(1);
    QVERIFY(!QSqlDatabase::database(QLatin1String(QSqlDatabase::defaultConnection), false).isOpen());
}

// The mode goes to setUseSecure. The 10-second timeout stays below the 15 seconds provision waits,
// so a hung request fails inside the wait.
std::unique_ptr<ProvisioningUser> TestProvisioningUser::makeUser(int mode)
{
    auto user = std::make_unique<ProvisioningUser>();
    user->setUseSecure(mode);
    user->setRequestTimeout(10000);
    return user;
}

void TestProvisioningUser::provision(ProvisioningUser &user, QSignalSpy &responses, const QString &address,
                                     const QString &agent)
{
    // The last argument 0 requests a credentials login; systemLogin passes 1.
    user.request(address, agent, Marker, 0);
    QTRY_VERIFY_WITH_TIMEOUT(finished(responses), 15000);
}

void TestProvisioningUser::credentialsLoginStoresTheSingleAccount()
{
    ProvisioningFixture fixture;
    QVERIFY(fixture.start());
    auto user = makeUser(1);
    // These ports end up in the rti_info group of the agent's store.
    user->setRtiPorts({{QStringLiteral("RTI_WSS_PORT"), 29256}, {QStringLiteral("RTI_WS_PORT"), 29257}});
    QSignalSpy statuses(user.get(), &ProvisioningUser::status);
    QSignalSpy responses(user.get(), &ProvisioningUser::response);
    LogTail log;

    // A typed scheme is dropped: mode 1 decides the scheme.
    user->request(QStringLiteral(" https://") + fixture.address() + QLatin1Char(' '), QStringLiteral(" 1001 "),
                  Marker, 0);
    // The address and agent are trimmed, the request goes in clear (secure is false), and the
    // username is "1001".
    QTRY_VERIFY(finished(responses));

    // The statuses must run 5, 1, 0 in that order.
    QCOMPARE(states(statuses), (QList<int>{5, 1, 0}));
    const QList<Report> sent = reports(responses);
    QCOMPARE(sent.size(), 3);
    QCOMPARE(sent.at(0).message, QStringLiteral("Preflight response,Sending request "));
    QCOMPARE(sent.at(1).message, QStringLiteral("Response received from the provisioning"));
    QCOMPARE(sent.at(2).message, QStringLiteral("Provisioning is successful"));
    for (const Report &report : sent) {
        QCOMPARE(report.code, Information);
        QVERIFY(report.extra.isEmpty());
    }

    // Exactly one HTTP request reached the fixture.
    QCOMPARE(fixture.requests().size(), 1);
    const ProvisioningFixture::Request request = fixture.requests().first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path, QByteArray("/qvbrolix/provisioning/vexto/"));
    QCOMPARE(request.headers.value("content-type"), QByteArray("application/json"));
    QVERIFY(!request.secure);
    const QJsonObject body = request.json();
    // The body has 15 keys. The platform keys checked below are tested only for presence, since
    // their values depend on the machine.
    QCOMPARE(body.size(), 15);
    QCOMPARE(body.value("username").toString(), QStringLiteral("1001"));
    QCOMPARE(body.value("password").toString(), Marker);
    QCOMPARE(body.value("domain").toString(), QString());
    QCOMPARE(body.value("system_id").toString(), QString());
    QCOMPARE(body.value("application").toString(), App);
    QCOMPARE(body.value("version").toString(), QStringLiteral("2.5.1.0"));
    QCOMPARE(body.value("application_subtype").toString(), QStringLiteral("VEXTO_GPUR"));
    QCOMPARE(body.value("login_type").toString(), QStringLiteral("cred"));
    // The build date uses the compiler's __DATE__ layout: a three-letter month, a day padded with
    // a space, and a four-digit year.
    QVERIFY(QRegularExpression(QStringLiteral(R"(^\w{3} [ \d]\d \d{4}$)")).match(body.value("build_date").toString()).hasMatch());
    QVERIFY(QRegularExpression(QStringLiteral(R"(^\d\d:\d\d:\d\d$)")).match(body.value("build_time").toString()).hasMatch());
    for (const char *key : {"build_cpu_architecture", "current_cpu_architecture", "os_name", "os_type", "os_version"})
        QVERIFY2(body.contains(QLatin1String(key)), key);
    QVERIFY(log.text().contains(QStringLiteral(
        "Sending Request to Server using login by 'Credentials' , IP : %1, AgentId : 1001").arg(fixture.address())));

    // The agent's own store, written group by group.
    const QString settingsFile = settingsFolder() + QStringLiteral("/Vexto1001.conf");
    // After success the shared store points at Vexto<agent>.conf in the settings folder.
    QCOMPARE(m_store->fileName(), settingsFile);
    QCOMPARE(m_store->getData("rti_info", "RTI_WSS_PORT").toInt(), 29256);
    QCOMPARE(m_store->getData("rti_info", "RTI_WS_PORT").toInt(), 29257);
    QCOMPARE(storeText(SettingsKeys::AccountInfoGroup, SettingsKeys::AgentIdKey), QStringLiteral("1001"));
    QCOMPARE(storeText(SettingsKeys::AccountInfoGroup, SettingsKeys::ProfileIdKey), QStringLiteral("profile-1001"));
    QCOMPARE(storeText(SettingsKeys::AccountInfoGroup, SettingsKeys::AgentPasswordKey),
             QStringLiteral("agent-secret-1001"));
    // The RPA script is written to a file under RPA/<tenant>/<agent>, and its path is stored; the
    // inline rpa_script key is not kept.
    const QString rpaFile = dataFolder() + QStringLiteral("/RPA/acme/1001/RPA.json");
    QCOMPARE(storeText(SettingsKeys::GeneralSettingGroup, SettingsKeys::RpaFilePathKey), rpaFile);
    QCOMPARE(fileContent(rpaFile), QByteArray("{\"steps\":[]}\n"));
    QVERIFY(!m_store->getData("general_setting", "rpa_script").isValid());
    QCOMPARE(m_store->getData("general_setting", "ser_reconnect_intr").toInt(), 5);
    QCOMPARE(storeText(SettingsKeys::ScreenPopupGroup, SettingsKeys::ScreenPopupKey), QStringLiteral("[]"));
    QCOMPARE(storeText(SettingsKeys::CodecsGroup, SettingsKeys::EnabledCodecsKey),
             QStringLiteral("[{\"codec\":\"PCMU/8000\"}]"));
    QCOMPARE(storeText(SettingsKeys::PluginsGroup, SettingsKeys::ChannelPluginKey), QStringLiteral("[]"));
    QCOMPARE(storeText(SettingsKeys::PluginsGroup, SettingsKeys::EventPluginKey), QStringLiteral("[]"));
    QCOMPARE(storeText(SettingsKeys::CallGroup, SettingsKeys::SipAccountKey),
             QStringLiteral("[{\"domain\":\"127.0.0.1\",\"name\":\"main\",\"password\":\"sip-secret-1001\","
                            "\"user_id\":\"1001\"}]"));
    QCOMPARE(storeText(SettingsKeys::CallGroup, SettingsKeys::SpeedDialKey), QStringLiteral("{\"1\":\"2001\"}"));
    QCOMPARE(m_store->getData("call", "transport").toString(), QStringLiteral("UDP"));
    QCOMPARE(storeText(SettingsKeys::CallGroup, SettingsKeys::TurnPasswordKey), QStringLiteral("turn-secret-1001"));
    QCOMPARE(storeText(SettingsKeys::StatusGroup, SettingsKeys::StatesListKey),
             QStringLiteral("{\"states\":[\"Ready\",\"Break\"]}"));
    QCOMPARE(storeText(SettingsKeys::ChatGroup, SettingsKeys::BearerTokenKey), QStringLiteral("chat-secret-1001"));
    // The app_update group holds empty or false defaults, and no zoho group is written.
    QCOMPARE(m_store->getData("app_update", "repository").toString(), QString());
    QCOMPARE(m_store->getData("app_update", "force_the_update").toBool(), false);
    QVERIFY(m_store->getData("app_update", "arguments").toList().isEmpty());
    QVERIFY(!m_store->getGroupData("zoho").size());

    // Secrets are sealed in the file, and no password reaches the log.
    const QByteArray settings = fileContent(settingsFile);
    // The raw file bytes are searched, so the secrets must not appear in plain text there, even
    // though the store reads them back in clear above.
    for (const char *secret : {"agent-secret-1001", "sip-secret-1001", "turn-secret-1001", "chat-secret-1001"})
        QVERIFY2(!settings.contains(secret), secret);
    // The settings file must have neither the group nor the other read bit set.
    QCOMPARE(QFile(settingsFile).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    QVERIFY(!log.text().contains(Marker));

    // The agent's own database with the provisioned rows.
    QCOMPARE(QSqlDatabase::database().databaseName(), dataFolder() + QStringLiteral("/vexto_1001.sqlite3"));
    // isFromProv 1 marks rows written by provisioning; reprovisioning replaces only those rows.
    QCOMPARE(column(QStringLiteral("SELECT name || '|' || location || '|' || url || '|' || isFromProv FROM Bookmarks")),
             QStringList{QStringLiteral("Wiki|toolbar|http://127.0.0.1/wiki|1")});
    QCOMPARE(column(QStringLiteral("SELECT group_id || '|' || name || '|' || isFromProv FROM 'Group'")),
             QStringList{QStringLiteral("g-support|Support|1")});
    // A contact's group_id holds the group's name, "Support", not its id "g-support".
    QCOMPARE(column(QStringLiteral("SELECT contact_name || '|' || group_id || '|' || isFromProv FROM Contact")),
             QStringList{QStringLiteral("Pat O'Brien|Support|1")});
    const QJsonObject contactData =
        QJsonDocument::fromJson(column(QStringLiteral("SELECT contact_data FROM Contact")).first().toUtf8()).object();
    // The stored contact_data keeps the call list and adds an empty email list.
    QCOMPARE(contactData, (QJsonObject{{"call", QJsonArray{"2001"}}, {"email", QJsonArray()}}));
}

void TestProvisioningUser::severalAccountsWaitForTheChoice()
{
    ProvisioningFixture fixture;
    QVERIFY(fixture.start());
    // The fixture answers with several accounts.
    fixture.setScript({ProvisioningFixture::Reply::SeveralAccounts, {}, 0});
    auto user = makeUser(1);
    QSignalSpy statuses(user.get(), &ProvisioningUser::status);
    QSignalSpy responses(user.get(), &ProvisioningUser::response);
    // Remembers the current store file to prove nothing switches before an account is chosen.
    const QString sharedStore = m_store->fileName();

    provision(*user, responses, fixture.address(), QStringLiteral("2002"));

    // No final status arrives until an account is selected.
    QCOMPARE(states(statuses), (QList<int>{5, 1}));
    const Report choice = reports(responses).last();
    QCOMPARE(choice.state, int(Provisioning::SelectAccount));
    QCOMPARE(choice.code, Information);
    QCOMPARE(choice.message, QStringLiteral("Please select the desired profile"));
    const QJsonArray expected{QJsonObject{{"profile_title", "Sales"}, {"account_index", 0}},
                              QJsonObject{{"profile_title", "Support"}, {"account_index", 1}}};
    // Each account is listed with its title and index; the index is what selectAccount takes.
    QCOMPARE(choice.extra, (QJsonObject{{"accounts", expected}}));
    QCOMPARE(m_store->fileName(), sharedStore);
    QVERIFY(!QFile::exists(dataFolder() + QStringLiteral("/vexto_2002.sqlite3")));

    // selectAccount completes at once: the final status is present without any waiting.
    user->selectAccount(1);
    QCOMPARE(states(statuses), (QList<int>{5, 1, 0}));
    // The chosen account's agent id, "2002-support", names the settings file.
    QCOMPARE(m_store->fileName(), settingsFolder() + QStringLiteral("/Vexto2002-support.conf"));
    QCOMPARE(storeText(SettingsKeys::AccountInfoGroup, SettingsKeys::AgentIdKey), QStringLiteral("2002-support"));
}

void TestProvisioningUser::refusedOrBrokenReplies_data()
{
    QTest::addColumn<ProvisioningFixture::Reply>("reply");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("logLine");
    const QString unreachable = QStringLiteral("Cannot reach provisioning server");
    const QString failed = QStringLiteral("provisioning request Failed, Error Code:");
    // Replies that arrive but are rejected use code 105, and transport failures use 104.
    QTest::newRow("header missing") << ProvisioningFixture::Reply::MissingHeader << 105
                                    << QStringLiteral("Provisioning failed, ") << QStringLiteral("Provisioning failed, ");
    QTest::newRow("header name in lower case") << ProvisioningFixture::Reply::LowerCaseHeader << 105
                                               << QStringLiteral("Provisioning failed, ")
                                               << QStringLiteral("Provisioning failed, ");
    QTest::newRow("status not OK") << ProvisioningFixture::Reply::Refused << 105
                                   << QStringLiteral("Provisioning failed, NOT_ALLOWED")
                                   << QStringLiteral("Provisioning failed, NOT_ALLOWED");
    QTest::newRow("HTTP error") << ProvisioningFixture::Reply::ServerError << 104 << unreachable << failed;
    QTest::newRow("closed without answer") << ProvisioningFixture::Reply::Closed << 104 << unreachable << failed;
    // A reply over the 1048576-byte limit is rejected with code 105, and the log names the limit.
    QTest::newRow("an 8 MB reply") << ProvisioningFixture::Reply::Oversized << 105
                                   << QStringLiteral("Provisioning failed, reply too large")
                                   << failed + QStringLiteral("the reply is larger than 1048576 bytes");
}

void TestProvisioningUser::refusedOrBrokenReplies()
{
    QFETCH(ProvisioningFixture::Reply, reply);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(QString, logLine);
    ProvisioningFixture fixture;
    QVERIFY(fixture.start());
    fixture.setScript({reply, {}, 0});
    auto user = makeUser(1);
    QSignalSpy statuses(user.get(), &ProvisioningUser::status);
    QSignalSpy responses(user.get(), &ProvisioningUser::response);
    const QString sharedStore = m_store->fileName();
    LogTail log;

    provision(*user, responses, fixture.address(), QStringLiteral("1001"));

    // No success status follows the failure.
    QCOMPARE(states(statuses), (QList<int>{5, 2}));
    const Report failure = reports(responses).last();
    QCOMPARE(failure.code, code);
    QCOMPARE(failure.message, message);
    QVERIFY(log.text().contains(QStringLiteral(" Error | ")));
    QVERIFY(log.text().contains(logLine));
    // On failure the store stays on the shared file.
    QCOMPARE(m_store->fileName(), sharedStore);
    // Qt's HTTP layer itself sends a request again when the connection closed before any answer.
    QVERIFY(!fixture.requests().isEmpty());
}

void TestProvisioningUser::replyThatIsNotJsonStoresAnEmptyProfile()
{
    ProvisioningFixture fixture;
    QVERIFY(fixture.start());
    fixture.setScript({ProvisioningFixture::Reply::NotJson, {}, 0});
    auto user = makeUser(1);
    QSignalSpy statuses(user.get(), &ProvisioningUser::status);
    QSignalSpy responses(user.get(), &ProvisioningUser::response);

    provision(*user, responses, fixture.address(), QStringLiteral("1001"));

    QCOMPARE(states(statuses), (QList<int>{5, 1, 0}));
    QCOMPARE(m_store->fileName(), settingsFolder() + QStringLiteral("/Vexto.conf"));
    QCOMPARE(QSqlDatabase::database().databaseName(), dataFolder() + QStringLiteral("/vexto_.sqlite3"));
    QCOMPARE(storeText(SettingsKeys::GeneralSettingGroup, SettingsKeys::RpaFilePathKey), QString());
    QCOMPARE(storeText(SettingsKeys::PluginsGroup, SettingsKeys::ChannelPluginKey), QStringLiteral("[]"));
    QCOMPARE(storeText(SettingsKeys::StatusGroup, SettingsKeys::StatesListKey), QStringLiteral("{}"));
}

void TestProvisioningUser::secureModesAndFallback_data()
{
    QTest::addColumn<Server>("server");
    QTest::addColumn<Trust>("trust");
    QTest::addColumn<ProvisioningFixture::Reply>("reply");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("finalState");
    QTest::addColumn<bool>("fellBack");
    QTest::addColumn<int>("requests");
    QTest::addColumn<int>("connections"); // -1: not counted, Qt sends again after a close
    // Columns after reply: mode, expected final state, whether the https fallback was logged, the
    // number of requests received, and the number of connections.
    const auto one = ProvisioningFixture::Reply::OneAccount;
    // Nothing listening: https is refused before any TLS, so mode 2 tries http once.
    QTest::newRow("nothing listening, mode 2") << Server::None << Trust::Nothing << one << 2 << 2 << true << 0 << 0;
    QTest::newRow("nothing listening, mode 0") << Server::None << Trust::Nothing << one << 0 << 2 << false << 0 << 0;
    QTest::newRow("nothing listening, mode 1") << Server::None << Trust::Nothing << one << 1 << 2 << false << 0 << 0;
    // A plain server cannot set up TLS at all.
    QTest::newRow("plain server, mode 2") << Server::Plain << Trust::Nothing << one << 2 << 0 << true << 1 << 2;
    QTest::newRow("plain server, mode 0") << Server::Plain << Trust::Nothing << one << 0 << 2 << false << 0 << 1;
    // A certificate that is not trusted: no request, and no second try in clear.
    QTest::newRow("untrusted certificate, mode 2") << Server::Tls << Trust::Nothing << one << 2 << 2 << false << 0 << 1;
    QTest::newRow("untrusted certificate, mode 0") << Server::Tls << Trust::Nothing << one << 0 << 2 << false << 0 << 1;
    // Trusting the certificate by either route gives one secure request and success in either
    // mode.
    QTest::newRow("trusted by option") << Server::Tls << Trust::Option << one << 2 << 0 << false << 1 << 1;
    QTest::newRow("trusted by setting") << Server::Tls << Trust::Setting << one << 0 << 0 << false << 1 << 1;
    // TLS ran and the server answered or hung up: the password must not go out again in clear.
    QTest::newRow("HTTP error over TLS, mode 2")
        << Server::Tls << Trust::Option << ProvisioningFixture::Reply::ServerError << 2 << 2 << false << 1 << 1;
    // After a close, Qt may resend, so only a minimum request count is checked and connections are
    // not counted.
    QTest::newRow("closed over TLS, mode 2")
        << Server::Tls << Trust::Option << ProvisioningFixture::Reply::Closed << 2 << 2 << false << 1 << -1;
}

void TestProvisioningUser::secureModesAndFallback()
{
    QFETCH(Server, server);
    QFETCH(Trust, trust);
    QFETCH(ProvisioningFixture::Reply, reply);
    QFETCH(int, mode);
    QFETCH(int, finalState);
    QFETCH(bool, fellBack);
    QFETCH(int, requests);
    QFETCH(int, connections);

    ProvisioningFixture fixture;
    fixture.setScript({reply, {}, 0});
    if (server == Server::Tls)
        QVERIFY(fixture.useTls(m_certificate, m_key));
    // In the None rows no fixture is started, so this free port has no listener.
    QString address = QStringLiteral("127.0.0.1:%1").arg(FreePort::tcp());
    if (server != Server::None) {
        QVERIFY(fixture.start());
        address = fixture.address();
    }
    auto user = makeUser(mode);
    // Option rows trust the certificate only through this user.
    if (trust == Trust::Option)
        user->setCaFile(m_certificate);
    if (trust == Trust::Setting)
        m_store->writeInfo(QLatin1String(SettingsKeys::GeneralSettingGroup),
                           QLatin1String(SettingsKeys::ProvisioningCaFileKey), m_certificate, QStringLiteral("test"));
    QSignalSpy responses(user.get(), &ProvisioningUser::response);
    LogTail log;

    provision(*user, responses, address, QStringLiteral("1001"));

    const Report last = reports(responses).last();
    QCOMPARE(last.state, finalState);
    if (finalState == Provisioning::Failed) {
        QCOMPARE(last.code, int(Provisioning::Unreachable));
        QCOMPARE(last.message, QStringLiteral("Cannot reach provisioning server"));
    }
    // Rows marked fellBack must log the fallback line exactly once; all others must not log it.
    QCOMPARE(log.count(QStringLiteral("'https' request failed,changing protocol to 'http'")), fellBack ? 1 : 0);
    // A negative connection count marks the Closed row.
    if (connections < 0) {
        QVERIFY(fixture.requests().size() >= requests);
    } else {
        QCOMPARE(fixture.requests().size(), requests);
        QCOMPARE(fixture.connectionCount(), connections);
    }
    // Every request received is secure exactly when the server uses TLS, so nothing is sent in
    // clear after a TLS server.
    for (const ProvisioningFixture::Request &request : fixture.requests())
        QCOMPARE(request.secure, server == Server::Tls);
    const bool untrusted = server == Server::Tls && trust == Trust::Nothing;
    // Untrusted rows must log both a Warn line and an SSL Error line; in every other row, at least
    // one of the two must be absent.
    QCOMPARE(log.text().contains(QStringLiteral(" Warn  | ")) && log.text().contains(QStringLiteral("SSL Error : ")),
             untrusted);
}

void TestProvisioningUser::caFileWithoutCertificates()
{
    // A CA file that holds no certificate is reported and widens nothing: the fixture's own
    // certificate stays untrusted and the password never goes out.
    ProvisioningFixture fixture;
    fixture.setScript({ProvisioningFixture::Reply::OneAccount, {}, 0});
    QVERIFY(fixture.useTls(m_certificate, m_key));
    QVERIFY(fixture.start());
    auto user = makeUser(0);
    // The key file is passed as the CA file: it holds a key but no certificate.
    user->setCaFile(m_key);
    QSignalSpy responses(user.get(), &ProvisioningUser::response);
    LogTail log;

    provision(*user, responses, fixture.address(), QStringLiteral("1001"));

    QCOMPARE(reports(responses).last().state, int(Provisioning::Failed));
    QCOMPARE(log.count(QStringLiteral("No CA certificate could be read from ") + m_key), 1);
    QVERIFY(log.text().contains(QStringLiteral("SSL Error : ")));
    // With no request received, the password never left the process.
    QVERIFY(fixture.requests().isEmpty());
}

void TestProvisioningUser::requestTimesOut()
{
    ProvisioningFixture fixture;
    QVERIFY(fixture.start());
    // The fixture would wait 20000 ms before answering, far past the 300 ms timeout set below.
    fixture.setScript({ProvisioningFixture::Reply::OneAccount, {}, 20000});
    auto user = makeUser(1);
    user->setRequestTimeout(300);
    QSignalSpy statuses(user.get(), &ProvisioningUser::status);
    QSignalSpy responses(user.get(), &ProvisioningUser::response);
    LogTail log;

    provision(*user, responses, fixture.address(), QStringLiteral("1001"));

    QCOMPARE(states(statuses), (QList<int>{5, 2}));
    QCOMPARE(reports(responses).last().code, int(Provisioning::Unreachable));
    // The log line names the timeout in milliseconds.
    QVERIFY(log.text().contains(QStringLiteral("provisioning request Failed, Error Code:no reply within 300 ms")));
}

void TestProvisioningUser::onlyTheLatestRequestCounts()
{
    // The first server would answer before the second; its answer must not count.
    ProvisioningFixture first;
    ProvisioningFixture second;
    QVERIFY(first.start());
    QVERIFY(second.start());
    // Left alone, the first server would answer after 300 ms and the second after 900 ms.
    first.setScript({ProvisioningFixture::Reply::OneAccount, {}, 300});
    second.setScript({ProvisioningFixture::Reply::OneAccount, {}, 900});
    auto user = makeUser(1);
    QSignalSpy statuses(user.get(), &ProvisioningUser::status);
    QSignalSpy responses(user.get(), &ProvisioningUser::response);

    user->request(first.address(), QStringLiteral("old"), Marker, 0);
    // Waits until the first request has reached its server, so it is still in flight when the
    // second request starts.
    QTRY_COMPARE(first.requests().size(), 1);
    provision(*user, responses, second.address(), QStringLiteral("new"));

    // Each request adds a 5; only the second request's 1 and 0 follow.
    QCOMPARE(states(statuses), (QList<int>{5, 5, 1, 0}));
    // The stored agent is "new", so the first server's earlier answer was discarded.
    QCOMPARE(storeText(SettingsKeys::AccountInfoGroup, SettingsKeys::AgentIdKey), QStringLiteral("new"));
}

void TestProvisioningUser::systemLogin_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("systemId");
    // printf turns the doubled backslash into one and \n into a newline, so the output is
    // CORP\jdoe, which becomes jdoe@CORP.
    QTest::newRow("domain and user") << QStringLiteral("printf") << QStringList{"CORP\\\\jdoe\\n"}
                                     << QStringLiteral("jdoe@CORP");
    // The leading space is dropped and, with no domain, the id ends in @. With no output or a
    // missing command there is no id.
    QTest::newRow("user alone") << QStringLiteral("printf") << QStringList{" jdoe\\n"} << QStringLiteral("jdoe@");
    QTest::newRow("no output") << QStringLiteral("printf") << QStringList{""} << QString();
    QTest::newRow("command missing") << QStringLiteral("/nonexistent/whoami") << QStringList() << QString();
}

void TestProvisioningUser::systemLogin()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, systemId);
    ProvisioningFixture fixture;
    QVERIFY(fixture.start());
    auto user = makeUser(1);
    user->setSystemIdCommand(program, arguments);
    QSignalSpy statuses(user.get(), &ProvisioningUser::status);
    QSignalSpy responses(user.get(), &ProvisioningUser::response);
    LogTail log;

    // The last argument 1 requests a system login with no agent or password.
    user->request(fixture.address(), QString(), QString(), 1);
    QTRY_VERIFY(finished(responses));

    // Without an id the request fails before any connection, with a single status.
    if (systemId.isEmpty()) {
        QCOMPARE(states(statuses), QList<int>{2});
        const Report failure = reports(responses).last();
        QCOMPARE(failure.code, int(Provisioning::NoSystemId));
        QCOMPARE(failure.message, QStringLiteral("Could not retreive the system id"));
        QCOMPARE(fixture.connectionCount(), 0);
        return;
    }
    QCOMPARE(states(statuses), (QList<int>{5, 1, 0}));
    const QJsonObject body = fixture.requests().first().json();
    QCOMPARE(body.value("system_id").toString(), systemId);
    QCOMPARE(body.value("login_type").toString(), QStringLiteral("system"));
    QCOMPARE(body.value("username").toString(), QString());
    QVERIFY(log.text().contains(
        QStringLiteral("Sending Request to Server using login by 'System Id' , SystemID : ") + systemId));
}

void TestProvisioningUser::reprovisioningReplacesOnlyProvisionedRows()
{
    ProvisioningFixture fixture;
    QVERIFY(fixture.start());
    const QString agent = QStringLiteral("3003");
    // Queued replies are served in order, one per request, for the same agent.
    fixture.queueScript({ProvisioningFixture::Reply::Accounts,
                         {account(agent, {group("g1", "First", {"Ann", "Bob"})}, {bookmark("old")})},
                         0});
    fixture.queueScript({ProvisioningFixture::Reply::Accounts,
                         {account(agent, {group("g2", "Sam's team", {"Sam O'Neil"})}, {bookmark("new")})},
                         0});
    auto user = makeUser(1);
    QSignalSpy responses(user.get(), &ProvisioningUser::response);
    provision(*user, responses, fixture.address(), agent);
    QCOMPARE(column(QStringLiteral("SELECT contact_name FROM Contact")), (QStringList{"Ann", "Bob"}));

    // Rows of the agent's own making.
    QSqlQuery own(QSqlDatabase::database());
    // Rows the agent made are inserted with isFromProv 0.
    QVERIFY(own.exec(QStringLiteral("INSERT INTO 'Group' (group_id, name, isFromProv) VALUES ('mine', 'Mine', 0)")));
    QVERIFY(own.exec(QStringLiteral("INSERT INTO Contact (contact_id, contact_name, group_id, isFromProv) "
                                    "VALUES ('c-mine', 'Zoe', 'Mine', 0)")));
    QVERIFY(own.exec(QStringLiteral("INSERT INTO Bookmarks (id, name, isFromProv) VALUES ('b-mine', 'mine', 0)")));

    // Clearing lets the next wait look only at the second request's responses.
    responses.clear();
    provision(*user, responses, fixture.address(), agent);
    QCOMPARE(reports(responses).last().state, int(Provisioning::Successful));
    // The first reply's group, contacts and bookmark are replaced by the second reply's rows; the
    // agent's own rows stay, and apostrophes survive intact.
    QCOMPARE(column(QStringLiteral("SELECT name FROM 'Group'")), (QStringList{"Mine", "Sam's team"}));
    QCOMPARE(column(QStringLiteral("SELECT contact_name || '|' || group_id FROM Contact")),
             (QStringList{"Sam O'Neil|Sam's team", "Zoe|Mine"}));
    QCOMPARE(column(QStringLiteral("SELECT name FROM Bookmarks")), (QStringList{"mine", "new"}));
}

void TestProvisioningUser::unsafeIdsStayInTheirFolders_data()
{
    QTest::addColumn<QString>("agent");
    QTest::addColumn<QString>("tenant");
    QTest::addColumn<QString>("safeAgent");
    QTest::addColumn<QString>("safeTenant");
    QTest::newRow("climbing") << QStringLiteral("../x") << QStringLiteral("../../t") << QStringLiteral("..%2Fx")
                              << QStringLiteral("..%2F..%2Ft");
    QTest::newRow("separators") << QStringLiteral("a/b") << QStringLiteral("c\\d") << QStringLiteral("a%2Fb")
                                << QStringLiteral("c%5Cd");
    // A name made only of dots has every dot encoded as %2E, so it cannot point at the current or
    // parent folder.
    QTest::newRow("parent alone") << QStringLiteral("..") << QStringLiteral(".") << QStringLiteral("%2E%2E")
                                  << QStringLiteral("%2E");
}

void TestProvisioningUser::unsafeIdsStayInTheirFolders()
{
    QFETCH(QString, agent);
    QFETCH(QString, tenant);
    QFETCH(QString, safeAgent);
    QFETCH(QString, safeTenant);
    QJsonObject profile = ProvisioningFixture::sampleAccount(agent, QStringLiteral("Odd"));
    QJsonObject info = profile.value("account_info").toObject();
    info.insert(QStringLiteral("tenant"), tenant);
    profile.insert(QStringLiteral("account_info"), info);
    ProvisioningFixture fixture;
    QVERIFY(fixture.start());
    fixture.setScript({ProvisioningFixture::Reply::Accounts, {profile}, 0});
    auto user = makeUser(1);
    QSignalSpy responses(user.get(), &ProvisioningUser::response);

    provision(*user, responses, fixture.address(), QStringLiteral("odd"));

    QCOMPARE(reports(responses).last().state, int(Provisioning::Successful));
    QCOMPARE(m_store->fileName(), settingsFolder() + QStringLiteral("/Vexto") + safeAgent + QStringLiteral(".conf"));
    QVERIFY(QFile::exists(m_store->fileName()));
    // The store keeps the raw agent id; only the file and folder names use the encoded form.
    QCOMPARE(storeText(SettingsKeys::AccountInfoGroup, SettingsKeys::AgentIdKey), agent);
    QCOMPARE(QSqlDatabase::database().databaseName(),
             dataFolder() + QStringLiteral("/vexto_") + safeAgent + QStringLiteral(".sqlite3"));
    const QString rpaFile =
        dataFolder() + QStringLiteral("/RPA/") + safeTenant + QLatin1Char('/') + safeAgent + QStringLiteral("/RPA.json");
    QCOMPARE(storeText(SettingsKeys::GeneralSettingGroup, SettingsKeys::RpaFilePathKey), rpaFile);
    QVERIFY(QFile::exists(rpaFile));
    // Nothing was written at the paths the raw ids would have reached.
    QVERIFY(!QFile::exists(dataFolder() + QStringLiteral("/x")));
    QVERIFY(!QFile::exists(TestHome::current()->configHome() + QStringLiteral("/x.conf")));
}

void TestProvisioningUser::abortReportsAborted()
{
    // Aborting with no request in flight still emits status 3 and an Information response.
    auto user = makeUser(2);
    QSignalSpy statuses(user.get(), &ProvisioningUser::status);
    QSignalSpy responses(user.get(), &ProvisioningUser::response);
    user->abort();
    QCOMPARE(states(statuses), QList<int>{3});
    const Report aborted = reports(responses).first();
    QCOMPARE(aborted.code, Information);
    QCOMPARE(aborted.message, QStringLiteral("Aborted by user "));
}

VEXTO_TEST_GUILESS_MAIN(TestProvisioningUser)
#include "tst_provisioninguser.moc"
