#include "commandline.h"
#include "testmain.h"

#include <QProcessEnvironment>

#include <cstring>
#include <vector>

class TestCommandLine : public QObject
{
    Q_OBJECT
private slots:
    void options_data();
    void options();
    void hidePassword_data();
    void hidePassword();
    void restartHandsThePasswordOverPrivately();
};

void TestCommandLine::options_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("provType");
    QTest::addColumn<int>("secureMode");
    QTest::addColumn<bool>("multi");
    QTest::addColumn<QString>("caFile");
    QTest::newRow("nothing") << QStringList() << QString() << 2 << false << QString();
    QTest::newRow("long forms, mixed case") << QStringList{"--prov_type", "Cred", "--use_secure", "Yes"}
                                            << QStringLiteral("CRED") << 0 << false << QString();
    QTest::newRow("short forms") << QStringList{"-l", "sys", "-s", "no", "-m"} << QStringLiteral("SYS") << 1 << true
                                 << QString();
    QTest::newRow("unknown secure value") << QStringList{"-s", "maybe"} << QString() << 2 << false << QString();
    QTest::newRow("provisioning CA") << QStringList{"--provisioning_ca_file", "/etc/ca.pem"} << QString() << 2 << false
                                     << QStringLiteral("/etc/ca.pem");
}

void TestCommandLine::options()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, provType);
    QFETCH(int, secureMode);
    QFETCH(bool, multi);
    QFETCH(QString, caFile);
    CommandLine commandLine;
    commandLine.process(QStringList{QStringLiteral("Vexto")} + arguments);
    QCOMPARE(commandLine.provType(), provType);
    QCOMPARE(commandLine.useSecureMode(), secureMode);
    QCOMPARE(commandLine.allowMulti(), multi);
    QCOMPARE(commandLine.provisioningCaFile(), caFile);
}

void TestCommandLine::hidePassword_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("blanked");
    // What the parser takes as the password; null where it refuses the line.
    QTest::addColumn<QString>("password");
    QTest::newRow("short") << QStringList{"Vexto", "-u", "1001", "-c", "s3cret"}
                           << QStringList{"Vexto", "-u", "1001", "-c", "xxxxxx"} << QStringLiteral("s3cret");
    QTest::newRow("long") << QStringList{"Vexto", "--password", "s3cret", "-l", "cred"}
                          << QStringList{"Vexto", "--password", "xxxxxx", "-l", "cred"} << QStringLiteral("s3cret");
    QTest::newRow("long with =") << QStringList{"Vexto", "--password=s3cret"} << QStringList{"Vexto", "--password=xxxxxx"} << QStringLiteral("s3cret");
    QTest::newRow("short attached") << QStringList{"Vexto", "-cs3cret"} << QStringList{"Vexto", "-cxxxxxx"} << QStringLiteral("s3cret");
    QTest::newRow("short with =") << QStringList{"Vexto", "-c=s3cret"} << QStringList{"Vexto", "-c=xxxxxx"} << QStringLiteral("s3cret");
    QTest::newRow("after a flag, attached") << QStringList{"Vexto", "-mcs3cret"} << QStringList{"Vexto", "-mcxxxxxx"} << QStringLiteral("s3cret");
    QTest::newRow("after a flag, apart") << QStringList{"Vexto", "-mc", "s3cret"} << QStringList{"Vexto", "-mc", "xxxxxx"} << QStringLiteral("s3cret");
    QTest::newRow("after a flag, with =") << QStringList{"Vexto", "-mc=s3cret"} << QStringList{"Vexto", "-mc=xxxxxx"} << QStringLiteral("s3cret");
    QTest::newRow("short name as long, =") << QStringList{"Vexto", "--c=s3cret"} << QStringList{"Vexto", "--c=xxxxxx"} << QStringLiteral("s3cret");
    QTest::newRow("short name as long, apart") << QStringList{"Vexto", "--c", "s3cret"}
                                               << QStringList{"Vexto", "--c", "xxxxxx"} << QStringLiteral("s3cret");
    QTest::newRow("value that looks like an option") << QStringList{"Vexto", "-c", "-u"}
                                                      << QStringList{"Vexto", "-c", "xx"} << QStringLiteral("-u");
    QTest::newRow("given twice") << QStringList{"Vexto", "-c", "first", "--password=s3cret"}
                                 << QStringList{"Vexto", "-c", "xxxxx", "--password=xxxxxx"} << QStringLiteral("s3cret");
    // What another option takes as its value is not the password.
    QTest::newRow("value of another option") << QStringList{"Vexto", "-u", "-c", "-l", "none"}
                                             << QStringList{"Vexto", "-u", "-c", "-l", "none"} << QStringLiteral("");
    QTest::newRow("attached to another option") << QStringList{"Vexto", "-ucs3cret"}
                                                << QStringList{"Vexto", "-ucs3cret"} << QStringLiteral("");
    QTest::newRow("no password") << QStringList{"Vexto", "-u", "c", "-l", "none"}
                                 << QStringList{"Vexto", "-u", "c", "-l", "none"} << QStringLiteral("");
    QTest::newRow("dangling option") << QStringList{"Vexto", "-c"} << QStringList{"Vexto", "-c"} << QString();
    QTest::newRow("after --") << QStringList{"Vexto", "-m", "--", "-c", "s3cret"}
                              << QStringList{"Vexto", "-m", "--", "-c", "s3cret"} << QStringLiteral("");
}

// argv as the system lays it out: the strings one after the other in one block,
// which is what /proc/<pid>/cmdline shows.
void TestCommandLine::hidePassword()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, blanked);
    QFETCH(QString, password);
    QByteArray block = arguments.join(QLatin1Char('\0')).toUtf8() + '\0';
    std::vector<char *> argv;
    for (int offset = 0; offset < block.size(); offset += int(std::strlen(block.data() + offset)) + 1)
        argv.push_back(block.data() + offset);

    CommandLine::hidePassword(int(argv.size()), argv.data());

    QStringList shown;
    for (const QByteArray &argument : block.left(block.size() - 1).split('\0'))
        shown << QString::fromUtf8(argument);
    QCOMPARE(shown, blanked);
    QCOMPARE(CommandLine::blankedArguments(arguments), blanked);
    // The program still reads what was given, and the parser finds the password where it was blanked.
    QStringList seen;
    for (char *argument : argv)
        seen << QString::fromUtf8(argument);
    QCOMPARE(seen, arguments);
    if (password.isNull())
        return;
    CommandLine commandLine;
    commandLine.process(seen);
    QCOMPARE(commandLine.password(), password);
}

void TestCommandLine::restartHandsThePasswordOverPrivately()
{
    CommandLine before;
    before.process({"Vexto", "-l", "cred", "-c", "s3cret"});
    const QStringList restartArguments = CommandLine::blankedArguments({"Vexto", "-l", "cred", "-c", "s3cret"});
    QVERIFY(!restartArguments.join(QLatin1Char(' ')).contains(QLatin1String("s3cret")));
    const QProcessEnvironment environment = before.restartEnvironment();
    const QStringList names = environment.keys();
    QCOMPARE(names.filter(QStringLiteral("PASSWORD")).size(), 1);
    const QString name = names.filter(QStringLiteral("PASSWORD")).first();
    QCOMPARE(environment.value(name), QStringLiteral("s3cret"));

    // The restarted program takes it out of its environment before anything else.
    qputenv(name.toLatin1(), "s3cret");
    QByteArray block = restartArguments.join(QLatin1Char('\0')).toUtf8() + '\0';
    std::vector<char *> argv;
    for (int offset = 0; offset < block.size(); offset += int(std::strlen(block.data() + offset)) + 1)
        argv.push_back(block.data() + offset);
    CommandLine::hidePassword(int(argv.size()), argv.data());
    QVERIFY(!qEnvironmentVariableIsSet(name.toLatin1()));
    CommandLine after;
    after.process(restartArguments);
    QCOMPARE(after.password(), QStringLiteral("s3cret"));

    // Leaves nothing handed over for the other tests.
    qputenv(name.toLatin1(), "");
    CommandLine::hidePassword(int(argv.size()), argv.data());
}

VEXTO_TEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
