#include "commandline.h"
#include "testmain.h"

#include <cstring>
#include <vector>

class TestCommandLine : public QObject
{
    Q_OBJECT
private slots:
    void options_data();
    void options();
    void scrubPassword_data();
    void scrubPassword();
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

void TestCommandLine::scrubPassword_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("short") << QStringList{"Vexto", "-u", "1001", "-c", "s3cret"}
                           << QStringList{"Vexto", "-u", "1001", "-c", "xxxxxx"};
    QTest::newRow("long") << QStringList{"Vexto", "--password", "s3cret", "-l", "cred"}
                          << QStringList{"Vexto", "--password", "xxxxxx", "-l", "cred"};
    QTest::newRow("long with =") << QStringList{"Vexto", "--password=s3cret"} << QStringList{"Vexto", "--password=xxxxxx"};
    QTest::newRow("short attached") << QStringList{"Vexto", "-cs3cret"} << QStringList{"Vexto", "-cxxxxxx"};
    QTest::newRow("no password") << QStringList{"Vexto", "-u", "c", "-l", "none"}
                                 << QStringList{"Vexto", "-u", "c", "-l", "none"};
    QTest::newRow("dangling option") << QStringList{"Vexto", "-c"} << QStringList{"Vexto", "-c"};
}

void TestCommandLine::scrubPassword()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, expected);
    std::vector<QByteArray> storage;
    for (const QString &argument : arguments)
        storage.push_back(argument.toUtf8());
    std::vector<char *> argv;
    for (QByteArray &argument : storage)
        argv.push_back(argument.data());
    CommandLine::scrubPassword(static_cast<int>(argv.size()), argv.data());
    QStringList result;
    for (char *argument : argv)
        result << QString::fromUtf8(argument);
    QCOMPARE(result, expected);
}

VEXTO_TEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
