/*
 * Defines the program's options on a QCommandLineParser and reads them back, upper-casing or
 * mapping values where callers compare them. A separate byte-level scanner follows how the parser
 * finds the password's value. hidePassword uses it to overwrite those characters in argv at start,
 * and blankedArguments does the same to the copy passed to a restarted program. The password
 * itself travels through an environment variable. hidePassword reads and erases that variable into
 * a static buffer, which password() prefers over the parsed option.
 */
#include "commandline.h"

#include <QCoreApplication>

#include <cstdlib>
#include <cstring>

namespace {

// Long option names, used both when the options are registered and when their values are read.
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

// A restarted program finds the password here rather than on its command line.
constexpr char PasswordVariable[] = "VEXTO_RESTART_PASSWORD";

// What a restart handed over, taken out of the environment at start.
QByteArray &handedOverPassword()
{
    // Filled once by hidePassword and read by password(); being function-local, it exists before
    // any CommandLine is built.
    static QByteArray password;
    return password;
}

// The options that take a value, by every name the parser accepts for them.
bool takesValue(const QByteArray &name)
{
    // Must list the same value-taking options the constructor registers, by short and long name;
    // "m", help and version are flags and so are absent.
    static const QList<QByteArray> names{"l", "prov_type", "p", "prov_server", "s", "use_secure", "u",
                                         "user_id", "c", "password", "provisioning_ca_file"};
    return names.contains(name);
}

bool isPassword(const QByteArray &name)
{
    return name == "c" || name == "password";
}

// Writes 'x' up to the terminating NUL, so the string keeps its length and address.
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
    // Registered with no value name, so the parser treats it as a switch; each option below takes
    // one value.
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

bool CommandLine::answersInText(const QStringList &arguments)
{
    CommandLine commandLine;
    QCommandLineParser &parser = commandLine.m_parser;
    return !parser.parse(arguments) || parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))
        || parser.isSet(QStringLiteral("version"));
}

bool CommandLine::allowMulti() const
{
    return m_parser.isSet(AllowMulti);
}

QString CommandLine::provType() const
{
    // For example "cred" becomes "CRED", the form logInFromCommandLine compares against.
    return m_parser.value(ProvType).toUpper();
}

QString CommandLine::provServer() const
{
    return m_parser.value(ProvServer);
}

// Case-insensitive: "yes" gives 0, "No" gives 1, and an empty or any other value gives 2.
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
    // A restarted program's argv holds only x's where the password was, so the value handed over
    // through the environment takes precedence.
    if (!handedOverPassword().isEmpty())
        return QString::fromLocal8Bit(handedOverPassword());
    return m_parser.value(Password);
}

QString CommandLine::provisioningCaFile() const
{
    return m_parser.value(ProvisioningCaFile);
}

// Reads the arguments the way QCommandLineParser does with compacted short
// options: "--name=value", "--name value", "-abc" flags with the first option
// that takes a value taking the rest ("-mcPW", "-mc=PW") or the next argument.
QVector<CommandLine::Span> CommandLine::passwordSpans(const QList<QByteArray> &arguments)
{
    QVector<Span> spans;
    // Index 0 is the program name and is never an option.
    for (int i = 1; i < arguments.size(); ++i) {
        const QByteArray &arg = arguments.at(i);
        // After "--" every argument is positional, as it is for the parser.
        if (arg == "--")
            break;
        if (arg.startsWith("--")) {
            const int assign = arg.indexOf('=');
            // For "--password=PW", assign is 10 and the name is mid(2, 8), "password"; without '='
            // the whole rest is the name.
            const QByteArray name = arg.mid(2, assign < 0 ? -1 : assign - 2);
            if (!takesValue(name))
                continue;
            // With '=' the value starts just after it. Otherwise the value is the next argument,
            // which ++i skips even when it is not the password, so it is never scanned as an
            // option.
            if (assign >= 0) {
                if (isPassword(name))
                    spans.append({i, assign + 1});
            } else if (++i < arguments.size() && isPassword(name)) {
                spans.append({i, 0});
            }
            continue;
        }
        if (!arg.startsWith('-') || arg.size() < 2)
            continue;
        for (int pos = 1; pos < arg.size(); ++pos) {
            const QByteArray name = arg.mid(pos, 1);
            if (!takesValue(name)) {
                // A flag followed by '=' leaves no more option letters in this argument, so the
                // scan of it stops.
                if (pos + 1 < arg.size() && arg.at(pos + 1) == '=')
                    break;
                continue;
            }
            if (pos + 1 < arg.size()) {
                // For "-mcPW", 'm' is a flag and 'c' sits at pos 2, so the value starts at 3; for
                // "-mc=PW" it starts at 4.
                const int start = arg.at(pos + 1) == '=' ? pos + 2 : pos + 1;
                if (isPassword(name))
                    spans.append({i, start});
            } else if (++i < arguments.size() && isPassword(name)) {
                spans.append({i, 0});
            }
            // Whatever follows a value-taking letter is its value, not more letters.
            break;
        }
    }
    return spans;
}

void CommandLine::hidePassword(int argc, char **argv)
{
    QList<QByteArray> arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QByteArray(argv[i]);
    for (const Span &span : passwordSpans(arguments)) {
        // Lives as long as argv does: the application keeps pointing at it.
        char *kept = qstrdup(argv[span.first]);
        // The original buffer is what the process list shows; it is blanked from the value's
        // offset while the copy keeps the real text.
        blank(argv[span.first] + span.second);
        argv[span.first] = kept;
    }
    // getenv returns the environment's own storage, so the value is copied, overwritten and only
    // then removed.
    if (char *handedOver = std::getenv(PasswordVariable)) {
        handedOverPassword() = handedOver;
        blank(handedOver);
        unsetenv(PasswordVariable);
    }
}

QStringList CommandLine::blankedArguments(const QStringList &arguments)
{
    QList<QByteArray> local;
    for (const QString &argument : arguments)
        local << argument.toLocal8Bit();
    QStringList blanked = arguments;
    for (const Span &span : passwordSpans(local)) {
        QString &argument = blanked[span.first];
        // Keeps the part before the offset: "--password=abc" becomes "--password=xxx", and a
        // separate value "abc" becomes "xxx".
        argument = argument.left(span.second) + QString(argument.size() - span.second, QLatin1Char('x'));
    }
    return blanked;
}

QProcessEnvironment CommandLine::restartEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString given = password();
    // With no password known the variable is left unset, and the restarted program reads none.
    if (!given.isEmpty())
        environment.insert(QLatin1String(PasswordVariable), given);
    return environment;
}
