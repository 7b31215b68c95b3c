// Serves one trivial route with the HTTP kit until SIGTERM, for wrk to measure.
// Usage: http_bench <port>
#include "qhttprequest.h"
#include "qhttpresponse.h"
#include "qhttpserver.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

using qhttp::server::QHttpRequest;
using qhttp::server::QHttpResponse;
using qhttp::server::QHttpServer;

namespace {
int signalPipe[2];

void onTerminate(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const quint16 port = argc > 1 ? quint16(QByteArray(argv[1]).toUShort()) : 0;

    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return 1;
    QSocketNotifier terminate(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&terminate, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    std::signal(SIGTERM, onTerminate);
    std::signal(SIGINT, onTerminate);

    QHttpServer server;
    QObject::connect(&server, &QHttpServer::newRequest, [](QHttpRequest *request, QHttpResponse *response) {
        if (request->url().path() != QLatin1String("/ping"))
            return;
        response->addHeader("Content-Type", "text/plain");
        response->end("pong\n");
    });
    if (!server.listen(QHostAddress::LocalHost, port)) {
        std::fprintf(stderr, "http_bench: cannot listen on port %u\n", unsigned(port));
        return 1;
    }
    std::printf("%u\n", unsigned(server.serverPort()));
    std::fflush(stdout);
    return app.exec();
}
