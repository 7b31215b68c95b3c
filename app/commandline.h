#ifndef COMMANDLINE_H
#define COMMANDLINE_H

#include <QCommandLineParser>
#include <QList>
#include <QPair>
#include <QProcessEnvironment>
#include <QString>
#include <QVector>

// The program's command line: the options, what they mean, and hiding the
// password from the process list.
class CommandLine
{
public:
    CommandLine();

    // Processes the arguments with the parser's standard behaviour (help and
    // version print and end the program, an unknown option ends it).
    void process(const QStringList &arguments);
    // Whether the arguments are answered in text alone (help, the version, an
    // option the parser refuses), before any window system is needed.
    static bool answersInText(const QStringList &arguments);

    bool allowMulti() const;
    QString provType() const;   // upper-cased
    QString provServer() const;
    int useSecureMode() const;  // 0 "YES", 1 "NO", 2 otherwise
    QString userId() const;
    QString password() const;
    // Trusted besides the system's CAs; overrides general_setting/provisioning_ca_file.
    QString provisioningCaFile() const;

    // Where the parser finds the password in these arguments: the index of the
    // argument and the offset of the value in it, for each time it is given.
    using Span = QPair<int, int>;
    static QVector<Span> passwordSpans(const QList<QByteArray> &arguments);

    // Called first in main: the password's characters in argv, which is what other
    // local users see as the process's command line, are overwritten, while argv
    // points at private copies for the application to parse. A password handed
    // over by a restart is taken out of the environment.
    static void hidePassword(int argc, char **argv);

    // The arguments with the password overwritten, for the restarted program,
    // and the environment that carries the password to it instead.
    static QStringList blankedArguments(const QStringList &arguments);
    QProcessEnvironment restartEnvironment() const;

private:
    QCommandLineParser m_parser;
};

#endif // COMMANDLINE_H
