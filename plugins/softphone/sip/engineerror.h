#ifndef ENGINEERROR_H
#define ENGINEERROR_H

#include <QString>

// A failure of a call into the SIP stack, which reports by status values rather
// than exceptions: what failed, why, and a status number.
struct EngineError
{
    QString title;
    QString reason;
    int status = 0;

    // One line: "title: reason (status=N)".
    QString info() const;
};

#endif // ENGINEERROR_H
