#ifndef FIXTUREREQUEST_H
#define FIXTUREREQUEST_H

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>

// One HTTP request as a fixture server reads it off its connection buffer.
struct FixtureRequest {
    QByteArray method;
    QByteArray target; // path and query as sent
    QList<QPair<QByteArray, QByteArray>> fields; // header lines: name trimmed, value after the colon as sent
    QHash<QByteArray, QByteArray> headers; // names in lower case, values trimmed
    QByteArray body;

    // Reads the request at the front of the buffer; false until its head and
    // its Content-Length body have all arrived.
    static bool parse(const QByteArray &buffer, FixtureRequest *request);
};

#endif // FIXTUREREQUEST_H
