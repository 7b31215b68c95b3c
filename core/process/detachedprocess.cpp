#include "detachedprocess.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>

#include <csignal>
#include <cstring>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

std::vector<QByteArray> encoded(const QStringList &strings)
{
    std::vector<QByteArray> bytes;
    bytes.reserve(strings.size());
    for (const QString &string : strings)
        bytes.push_back(QFile::encodeName(string));
    return bytes;
}

// A null-terminated array over `strings`, which must outlive it.
std::vector<char *> pointersTo(std::vector<QByteArray> &strings)
{
    std::vector<char *> pointers;
    for (QByteArray &string : strings)
        pointers.push_back(string.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Everything is built before the new process exists; 0 or the error number.
int spawn(char *const argv[], char *const envp[], pid_t *pid)
{
    // posix_spawn keeps an ignored signal ignored in the new process; ours goes back at once.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous = {};
    ::sigaction(SIGPIPE, &ignore, &previous);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    const int failed = posix_spawnp(pid, argv[0], nullptr, &attributes, argv, envp);
    posix_spawnattr_destroy(&attributes);
    ::sigaction(SIGPIPE, &previous, nullptr);
    return failed;
}

// A child that ends before this process would stay a zombie until then.
// Without a pid file descriptor it is left to init when this process ends.
void reapWhenItEnds(pid_t pid)
{
    QCoreApplication *application = QCoreApplication::instance();
    // The system call itself: this C library's header declares pidfd_open without C linkage.
    const int fd = application ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1;
    if (fd < 0)
        return;
    auto *notifier = new QSocketNotifier(fd, QSocketNotifier::Read, application);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, fd, pid] {
        notifier->setEnabled(false);
        ::waitpid(pid, nullptr, WNOHANG);
        ::close(fd);
        notifier->deleteLater();
    });
}

bool startProgram(const QString &program, const QStringList &arguments, char *const envp[], QString *error)
{
    std::vector<QByteArray> argv = encoded(QStringList{program} + arguments);
    std::vector<char *> argvPointers = pointersTo(argv);
    pid_t pid = 0;
    const int failed = spawn(argvPointers.data(), envp, &pid);
    if (failed) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(failed));
        return false;
    }
    reapWhenItEnds(pid);
    return true;
}

} // namespace

bool DetachedProcess::start(const QString &program, const QStringList &arguments, QString *error)
{
    return startProgram(program, arguments, environ, error);
}

bool DetachedProcess::start(const QString &program, const QStringList &arguments, const QStringList &environment,
                            QString *error)
{
    std::vector<QByteArray> variables = encoded(environment);
    std::vector<char *> envp = pointersTo(variables);
    return startProgram(program, arguments, envp.data(), error);
}
