#ifndef COMMANDLINE_H
#define COMMANDLINE_H

#include <QCommandLineParser>
#include <QString>

// The program's command line: the options, what they mean, and hiding the
// password from the process list once it has been read.
class CommandLine
{
public:
    CommandLine();

    // Processes the arguments with the parser's standard behaviour (help and
    // version print and end the program, an unknown option ends it).
    void process(const QStringList &arguments);

    bool allowMulti() const;
    QString provType() const;   // upper-cased
    QString provServer() const;
    int useSecureMode() const;  // 0 "YES", 1 "NO", 2 otherwise
    QString userId() const;
    QString password() const;
    // Trusted besides the system's CAs; overrides general_setting/provisioning_ca_file.
    QString provisioningCaFile() const;

    // Overwrites the password's characters in argv, which is what other local
    // users see as the process's command line.
    static void scrubPassword(int argc, char **argv);

private:
    QCommandLineParser m_parser;
};

#endif // COMMANDLINE_H
