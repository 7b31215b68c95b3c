#include "logfile.h"
#include "otheruser.h"
#include "processes.h"
#include "programhome.h"
#include "provisioningfixture.h"
#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSslCertificate>
#include <QSslSocket>
#include <QStandardPaths>
#include <QXmlStreamReader>

#include <memory>

namespace {

const int InstallTimeoutMs = 300000;
const int StartTimeoutMs = 120000;

struct Plugin {
    const char *kind;
    const char *name;
};

// Every plugin the program brings; the session plugins load through their home plugins.
const Plugin Plugins[] = {{"Home", "Voxdock"},   {"Home", "Chatdock"},   {"Home", "Crmbridge"},
                          {"Home", "Talkrelay"}, {"Session", "Voxpane"}, {"Session", "Chatpane"},
                          {"Event", "Rolodeck"}, {"Event", "Popweave"}};

// The key of a desktop entry's main group.
QString desktopValue(const QString &file, const QString &key)
{
    QFile entry(file);
    if (!entry.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    const QString prefix = key + QLatin1Char('=');
    for (const QString &line : QString::fromUtf8(entry.readAll()).split(QLatin1Char('\n'))) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size());
    }
    return QString();
}

QJsonArray enabled(const QStringList &names)
{
    QJsonArray list;
    for (const QString &name : names)
        list.append(QJsonObject{{QStringLiteral("enabled"), true}, {QStringLiteral("file_name"), name}});
    return list;
}

// A profile that enables every home and event plugin, logging everything.
QJsonObject everyPluginProfile()
{
    QJsonObject profile = ProvisioningFixture::sampleAccount(QStringLiteral("4004"), QStringLiteral("Everything"));
    QJsonObject general = profile.value(QStringLiteral("general_setting")).toObject();
    general.insert(QStringLiteral("log_level"), 0);
    profile.insert(QStringLiteral("general_setting"), general);
    profile.insert(QStringLiteral("plugins"),
                   QJsonObject{{QStringLiteral("channel_plugin"),
                                enabled({QStringLiteral("Voxdock"), QStringLiteral("Chatdock"),
                                         QStringLiteral("Crmbridge"), QStringLiteral("Talkrelay")})},
                               {QStringLiteral("event_plugin"),
                                enabled({QStringLiteral("Rolodeck"), QStringLiteral("Popweave")})}});
    return profile;
}

// The /Packages/Package elements of a component list, each as its child elements' texts.
QList<QVariantMap> packagesIn(const QByteArray &xml)
{
    QList<QVariantMap> packages;
    QXmlStreamReader reader(xml);
    if (!reader.readNextStartElement() || reader.name() != QLatin1String("Packages"))
        return packages;
    while (reader.readNextStartElement()) {
        QVariantMap package;
        while (reader.readNextStartElement())
            package.insert(reader.name().toString(), reader.readElementText());
        packages << package;
    }
    return reader.hasError() ? QList<QVariantMap>() : packages;
}

// The files a running process has mapped, from /proc/<pid>/maps.
QStringList mappedFiles(qint64 pid)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return {};
    QStringList files;
    static const QRegularExpression path(QStringLiteral("\\s(/\\S.*)$"));
    for (const QString &line : QString::fromUtf8(maps.readAll()).split(QLatin1Char('\n'))) {
        const QString file = path.match(line).captured(1);
        if (!file.isEmpty() && !files.contains(file))
            files << file;
    }
    return files;
}

} // namespace

// cmake --install into a temporary prefix, and the installed program started
// as the desktop starts it.
class TestInstall : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void treeHoldsWhatTheProgramReads();
    void desktopEntryIsValid();
    void launcherPrintsTheVersion();
    void installedProgramLoadsEveryPlugin();
    void ordinaryUserGetsTheSecureServers();
    void packagePassesLintian();

private:
    QString tree() const { return m_prefix + QStringLiteral("/lib/vexto"); }
    QString launcher() const { return desktopValue(m_desktopEntry, QStringLiteral("Exec")); }

    QString m_prefix;
    QString m_desktopEntry;
};

void TestInstall::initTestCase()
{
    m_prefix = TestHome::current()->path() + QStringLiteral("/prefix");
    m_desktopEntry = m_prefix + QStringLiteral("/share/applications/vexto.desktop");
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral(VEXTO_CMAKE_COMMAND),
                  {QStringLiteral("--install"), QStringLiteral(VEXTO_BUILD_DIR), QStringLiteral("--prefix"), m_prefix});
    QVERIFY(install.waitForFinished(InstallTimeoutMs));
    QVERIFY2(install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0,
             install.readAll().right(3000).constData());
}

void TestInstall::treeHoldsWhatTheProgramReads()
{
    const QFileInfo link(m_prefix + QStringLiteral("/bin/vexto"));
    QVERIFY(link.isSymLink());
    QCOMPARE(link.symLinkTarget(), tree() + QStringLiteral("/Vexto"));
    QVERIFY(QFileInfo(tree() + QStringLiteral("/Vexto")).isExecutable());
    for (const char *library :
         {"libvexto-runtime.so", "libvexto-http.so", "libvexto-webengine.so", "libvexto-ringtone.so"})
        QVERIFY2(QFile::exists(tree() + QLatin1Char('/') + QLatin1String(library)), library);
    for (const Plugin &plugin : Plugins) {
        const QString file = tree() + QStringLiteral("/QvPlugins/%1Plugin/%2.so").arg(plugin.kind, plugin.name);
        QVERIFY2(QFile::exists(file), qPrintable(file));
    }
    // Only the program's own plugins: the tests' plugin kit stays in the build.
    int installedPlugins = 0;
    for (const char *kind : {"Home", "Session", "Event"})
        installedPlugins +=
            QDir(tree() + QStringLiteral("/QvPlugins/%1Plugin").arg(kind)).entryList(QDir::Files).size();
    QCOMPARE(installedPlugins, int(std::size(Plugins)));
    // The Plugin Manager page's list: the program and every plugin with its version.
    QFile componentsFile(tree() + QStringLiteral("/components.xml"));
    QVERIFY(componentsFile.open(QIODevice::ReadOnly));
    const QList<QVariantMap> components = packagesIn(componentsFile.readAll());
    QStringList listed;
    for (const QVariantMap &component : components) {
        QVERIFY(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+\\.\\d+$"))
                    .match(component.value(QStringLiteral("Version")).toString())
                    .hasMatch());
        QVERIFY(!component.value(QStringLiteral("InstallDate")).toString().isEmpty());
        listed << component.value(QStringLiteral("Title")).toString();
    }
    QStringList expected{QStringLiteral("Vexto")};
    for (const Plugin &plugin : Plugins)
        expected << QLatin1String(plugin.name);
    listed.sort();
    expected.sort();
    QCOMPARE(listed, expected);
    for (const char *tone : {"Toy.wav", "Beep Beep.wav", "Private_Notification.wav"})
        QVERIFY2(QFileInfo(tree() + QStringLiteral("/ringtone/") + QLatin1String(tone)).size() > 0, tone);
    // A plain install makes the tree's own certificate as the package does: the
    // machine's key, which every local user's program reads, written by its owner only.
    const QFileInfo key(tree() + QStringLiteral("/certificate/vexto-local.key"));
    QVERIFY(QFileInfo(tree() + QStringLiteral("/certificate/vexto-local.crt")).size() > 0);
    QVERIFY(key.size() > 0);
    QCOMPARE(key.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser),
             QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
}

void TestInstall::desktopEntryIsValid()
{
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    QVERIFY2(!validator.isEmpty(), "desktop-file-validate (desktop-file-utils) is missing");
    QProcess validate;
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(validator, {m_desktopEntry});
    QVERIFY(validate.waitForFinished(60000));
    const QString report = QString::fromUtf8(validate.readAll());
    QVERIFY2(validate.exitCode() == 0 && report.trimmed().isEmpty(), qPrintable(report));
    QCOMPARE(launcher(), m_prefix + QStringLiteral("/bin/vexto"));
    QCOMPARE(desktopValue(m_desktopEntry, QStringLiteral("Icon")), QStringLiteral("vexto"));
    QVERIFY(QFileInfo(m_prefix + QStringLiteral("/share/icons/hicolor/scalable/apps/vexto.svg")).size() > 0);
}

void TestInstall::launcherPrintsTheVersion()
{
    QProcess program;
    program.start(launcher(), {QStringLiteral("--version")});
    QVERIFY(program.waitForFinished(60000));
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(program.readAllStandardOutput()), QStringLiteral("Vexto 2.5.1.0\n"));
}

void TestInstall::installedProgramLoadsEveryPlugin()
{
    ProvisioningFixture provisioning;
    provisioning.setScript({ProvisioningFixture::Reply::Accounts, QJsonArray{everyPluginProfile()}, 0});
    QVERIFY(provisioning.start());
    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(launcher(),
                  {QStringLiteral("-m"), QStringLiteral("-l"), QStringLiteral("cred"), QStringLiteral("-p"),
                   provisioning.address(), QStringLiteral("-s"), QStringLiteral("no"), QStringLiteral("-u"),
                   QStringLiteral("4004"), QStringLiteral("-c"), QStringLiteral("secret")});
    QVERIFY(program.waitForStarted());
    const std::unique_ptr<QProcess, void (*)(QProcess *)> stopper(
        &program, [](QProcess *process) { ProgramHome::stop(*process); });

    for (const Plugin &plugin : Plugins) {
        const QString loaded = QStringLiteral("%1 plugin '%2' is loaded").arg(plugin.kind, plugin.name);
        QVERIFY2(!LogFile::waitForLine(ProgramHome::logFolder(), QRegularExpression(QRegularExpression::escape(loaded)),
                                       StartTimeoutMs)
                      .isEmpty(),
                 qPrintable(loaded));
    }
    // The program's libraries come from the installed tree, not from the build.
    const QStringList mapped = mappedFiles(program.processId());
    for (const char *library : {"libvexto-runtime.so", "libvexto-http.so"})
        QVERIFY2(mapped.contains(tree() + QLatin1Char('/') + QLatin1String(library)), library);
    QVERIFY(!mapped.join(QLatin1Char('\n')).contains(QStringLiteral(VEXTO_BUILD_DIR)));
    QVERIFY(ProgramHome::stop(program));
    QCOMPARE(program.exitCode(), 0);
}

// The tree installed by root, started by an ordinary user: the secure local
// servers run and complete a TLS handshake.
void TestInstall::ordinaryUserGetsTheSecureServers()
{
    OtherUser user;
    if (!user.isReady())
        QSKIP(qPrintable(user.problem()));
    // The test's home is its own: the installed tree goes where the user can reach it.
    const QString shared = user.sharedTemporary() + QStringLiteral("/prefix");
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral(VEXTO_CMAKE_COMMAND),
                  {QStringLiteral("--install"), QStringLiteral(VEXTO_BUILD_DIR), QStringLiteral("--prefix"), shared});
    QVERIFY(install.waitForFinished(InstallTimeoutMs));
    QCOMPARE(install.exitCode(), 0);

    QProcess program;
    program.setStandardErrorFile(QProcess::nullDevice());
    QProcessEnvironment offscreen;
    offscreen.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    user.start(program, shared + QStringLiteral("/bin/vexto"), {QStringLiteral("-l"), QStringLiteral("none")}, offscreen);
    QVERIFY(program.waitForStarted());
    const std::unique_ptr<QProcess, void (*)(QProcess *)> stopper(
        &program, [](QProcess *process) { ProgramHome::stop(*process); });
    const QString logs =
        user.appDataDir(QStringLiteral("Corvalent Network Systems"), QStringLiteral("Vexto")) + QStringLiteral("/Logs");
    const QString line = LogFile::waitForLine(logs, QRegularExpression(QStringLiteral("WebSocket-Secure-Server")),
                                              StartTimeoutMs);
    QVERIFY2(line.contains(QStringLiteral("Vexto WebSocket-Secure-Server (WSS) is running wss://127.0.0.1:29256")),
             qPrintable(line));

    QSslSocket client;
    QFile certificate(shared + QStringLiteral("/lib/vexto/certificate/vexto-local.crt"));
    QVERIFY(certificate.open(QIODevice::ReadOnly));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates({QSslCertificate(&certificate, QSsl::Pem)});
    client.setSslConfiguration(tls);
    client.connectToHostEncrypted(QStringLiteral("127.0.0.1"), 29256, QStringLiteral("localhost"));
    QVERIFY2(client.waitForEncrypted(StartTimeoutMs), qPrintable(client.errorString()));
}

// The Debian package of this build, as an operator would check it before deploying.
void TestInstall::packagePassesLintian()
{
    const QString lintian = QStandardPaths::findExecutable(QStringLiteral("lintian"));
    QVERIFY2(!lintian.isEmpty(), "lintian is missing");
    const QString output = TestHome::current()->path() + QStringLiteral("/package");
    QProcess cpack;
    cpack.setProcessChannelMode(QProcess::MergedChannels);
    cpack.setWorkingDirectory(QStringLiteral(VEXTO_BUILD_DIR));
    cpack.start(QStringLiteral(VEXTO_CPACK_COMMAND), {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("-B"), output});
    QVERIFY(cpack.waitForFinished(InstallTimeoutMs));
    QVERIFY2(cpack.exitCode() == 0, cpack.readAll().right(3000).constData());
    const QStringList packages = QDir(output).entryList({QStringLiteral("vexto_*.deb")}, QDir::Files);
    QCOMPARE(packages.size(), 1);

    QProcess check;
    check.setProcessChannelMode(QProcess::MergedChannels);
    check.start(lintian, {QStringLiteral("--no-cfg"), output + QLatin1Char('/') + packages.constFirst()});
    QVERIFY(check.waitForFinished(InstallTimeoutMs));
    const QString report = QString::fromUtf8(check.readAll());
    const QStringList errors = report.split(QLatin1Char('\n')).filter(QRegularExpression(QStringLiteral("^E: ")));
    QVERIFY2(errors.isEmpty(), qPrintable(report));
}

VEXTO_TEST_MAIN(TestInstall)
#include "tst_install.moc"
