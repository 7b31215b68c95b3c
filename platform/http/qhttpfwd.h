#ifndef QHTTPFWD_H
#define QHTTPFWD_H

#include <QByteArray>
#include <QHash>

// Small HTTP/1.1 server kit over Qt networking and http-parser. The request
// and response objects cross into plugins, so the names stay stable.
namespace qhttp {

// http-parser's method numbers.
enum THttpMethod {
    EHTTP_DELETE = 0,
    EHTTP_GET = 1,
    EHTTP_HEAD = 2,
    EHTTP_POST = 3,
    EHTTP_PUT = 4,
    EHTTP_CONNECT = 5,
    EHTTP_OPTIONS = 6,
    EHTTP_TRACE = 7,
    EHTTP_PATCH = 28,
};

enum TStatusCode {
    ESTATUS_CONTINUE = 100,
    ESTATUS_OK = 200,
    ESTATUS_NO_CONTENT = 204,
    ESTATUS_BAD_REQUEST = 400,
    ESTATUS_FORBIDDEN = 403,
    ESTATUS_NOT_FOUND = 404,
    ESTATUS_METHOD_NOT_ALLOWED = 405,
    ESTATUS_REQUEST_TIMEOUT = 408,
    ESTATUS_PAYLOAD_TOO_LARGE = 413,
    ESTATUS_INTERNAL_SERVER_ERROR = 500,
    ESTATUS_SERVICE_UNAVAILABLE = 503,
};

// Header names are kept in lower case.
using THeaderHash = QHash<QByteArray, QByteArray>;

// The header names the kit itself reads or writes.
namespace HeaderName {
constexpr char Connection[] = "connection";
constexpr char ContentLength[] = "content-length";
constexpr char Expect[] = "expect";
constexpr char TransferEncoding[] = "transfer-encoding";
} // namespace HeaderName

// Limits of one request; past them the kit answers 413 and closes the connection.
constexpr int MaxHeadBytes = 64 * 1024;
constexpr int MaxBodyBytes = 8 * 1024 * 1024;
// The bodies of small JSON commands; routes that need more ask for up to MaxBodyBytes.
constexpr int MaxCommandBodyBytes = 64 * 1024;
// What all requests of the process may hold of collected bodies at once; past it 503.
constexpr qint64 MaxCollectedBytesTotal = 32 * 1024 * 1024;
// Requests waiting for their answer on one connection; past it 503 and nothing more is read.
constexpr int MaxPendingExchanges = 32;

namespace server {
class QHttpServer;
class QHttpConnection;
class QHttpRequest;
class QHttpResponse;
} // namespace server
} // namespace qhttp

#endif // QHTTPFWD_H
