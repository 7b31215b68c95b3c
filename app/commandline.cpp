#include "commandline.h"

#include <QCoreApplication>

#include <cstring>

namespace {

const QString AllowMulti = QStringLiteral("allow_multi");
const QString ProvType = QStringLiteral("prov_type");
const QString ProvServer = QStringLiteral("prov_server");
const QString UseSecure = QStringLiteral("use_secure");
const QString UserId = QStringLiteral("user_id");
const QString Password = QStringLiteral("password");
const QString ProvisioningCaFile = QStringLiteral("provisioning_ca_file");

QString tr(const char *text)
{
    return QCoreApplication::translate("main", text);
}

void blank(char *text)
{
    std::memset(text, 'x', std::strlen(text));
}

} // namespace

CommandLine::CommandLine()
{
    m_parser.setApplicationDescription(tr("Description: Omni-Channel desktop client for Harbrix agents"));
    m_parser.addHelpOption();
    m_parser.addVersionOption();
    m_parser.addOption({{QStringLiteral("m"), AllowMulti}, tr("Allow multiple vexto instance.")});
    m_parser.addOption({{QStringLiteral("l"), ProvType}, tr("Provision Type: cred/sys/none."), tr("Provision-Type")});
    m_parser.addOption({{QStringLiteral("p"), ProvServer}, tr("Server domain or IP address."), tr("Provision-Server")});
    m_parser.addOption({{QStringLiteral("s"), UseSecure}, tr("Use secure: yes/no."), tr("Use-Secure")});
    m_parser.addOption({{QStringLiteral("u"), UserId}, tr("User Id."), tr("User-ID")});
    m_parser.addOption({{QStringLiteral("c"), Password}, tr("User Password."), tr("Password")});
    m_parser.addOption({ProvisioningCaFile, tr("CA certificates (PEM file) trusted for the provisioning server."),
                        tr("CA-File")});
}

void CommandLine::process(const QStringList &arguments)
{
    m_parser.process(arguments);
}

bool CommandLine::allowMulti() const
{
    return m_parser.isSet(AllowMulti);
}

QString CommandLine::provType() const
{
    return m_parser.value(ProvType).toUpper();
}

QString CommandLine::provServer() const
{
    return m_parser.value(ProvServer);
}

int CommandLine::useSecureMode() const
{
    const QString mode = m_parser.value(UseSecure).toUpper();
    if (mode == QLatin1String("YES"))
        return 0;
    if (mode == QLatin1String("NO"))
        return 1;
    return 2;
}

QString CommandLine::userId() const
{
    return m_parser.value(UserId);
}

QString CommandLine::password() const
{
    return m_parser.value(Password);
}

QString CommandLine::provisioningCaFile() const
{
    return m_parser.value(ProvisioningCaFile);
}

void CommandLine::scrubPassword(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        char *arg = argv[i];
        if (std::strcmp(arg, "--") == 0)
            return;
        if ((std::strcmp(arg, "-c") == 0 || std::strcmp(arg, "--password") == 0) && i + 1 < argc) {
            blank(argv[++i]);
        } else if (std::strncmp(arg, "--password=", 11) == 0) {
            blank(arg + 11);
        } else if (std::strncmp(arg, "-c", 2) == 0 && arg[2] != '\0') {
            blank(arg + 2);
        }
    }
}
