#ifndef REMOTECOMMAND_H
#define REMOTECOMMAND_H

#include <QString>

namespace softphone {

// A command for the program carried by an instant message: "#", the Base64 of
// "VEXTO_CMD|timestamp|command[|message]", "#".
struct RemoteCommand
{
    enum Kind {
        NotACommand, // an ordinary message, shown to the agent
        Incomplete,  // a command text with too few fields: dropped
        Command
    };

    Kind kind = NotACommand;
    QString timestamp;
    QString command;
    QString message;

    static RemoteCommand parse(const QString &body);
};

} // namespace softphone

#endif // REMOTECOMMAND_H
