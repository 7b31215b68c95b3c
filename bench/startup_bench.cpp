// Start-up and idle cost of a program against a bare Qt Widgets program.
//
// Usage: startup_bench [--rounds N] [--idle-seconds S] [--settle-seconds S]
//                      <bare program> -- <program> [arguments...]
//
// Runs on the X display in $DISPLAY. Each round starts both programs, in
// alternating order, and times exec until the X server reports the first
// top-level window of that process mapped (a MapNotify on the root window,
// matched by _NET_WM_PID). After the rounds the program is started once more
// and left idle: after the settle time it reports the RSS and PSS of the
// process and its children, and then the wake-ups of its main thread (context
// switches) and of all its threads during the idle time.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    int rounds = 25;
    int idleSeconds = 60;
    int settleSeconds = 10;
    std::vector<std::string> bare;
    std::vector<std::string> program;
};

class MapWatcher
{
public:
    MapWatcher()
    {
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection)) {
            std::fprintf(stderr, "startup_bench: no X display\n");
            std::exit(1);
        }
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
        const char name[] = "_NET_WM_PID";
        xcb_intern_atom_reply_t *atom =
            xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, sizeof name - 1, name), nullptr);
        m_pidAtom = atom ? atom->atom : XCB_ATOM_NONE;
        std::free(atom);
        xcb_flush(m_connection);
    }
    ~MapWatcher() { xcb_disconnect(m_connection); }

    // Drops what earlier runs left in the queue.
    void drain()
    {
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection))
            std::free(event);
    }

    // Waits until a window of pid is mapped; false on time-out.
    bool waitForMap(pid_t pid, double timeoutSeconds)
    {
        const auto deadline = Clock::now() + std::chrono::duration<double>(timeoutSeconds);
        pollfd fd{xcb_get_file_descriptor(m_connection), POLLIN, 0};
        while (Clock::now() < deadline) {
            while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
                const bool mine = (event->response_type & 0x7f) == XCB_MAP_NOTIFY
                    && windowPid(reinterpret_cast<xcb_map_notify_event_t *>(event)->window) == pid;
                std::free(event);
                if (mine)
                    return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            poll(&fd, 1, int(std::max<long>(1, left.count())));
        }
        return false;
    }

private:
    pid_t windowPid(xcb_window_t window)
    {
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, m_pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        pid_t pid = 0;
        if (reply && xcb_get_property_value_length(reply) == 4)
            pid = pid_t(*static_cast<uint32_t *>(xcb_get_property_value(reply)));
        std::free(reply);
        return pid;
    }

    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = 0;
    xcb_atom_t m_pidAtom = XCB_ATOM_NONE;
};

pid_t launch(const std::vector<std::string> &command)
{
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    // Its own process group, so that ending it ends its helpers too; its output stays out of the figures.
    setpgid(0, 0);
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, STDOUT_FILENO);
    dup2(devNull, STDERR_FILENO);
    std::vector<char *> argv;
    for (const std::string &word : command)
        argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    std::perror("startup_bench: exec");
    _exit(127);
}

void finish(pid_t pid)
{
    kill(-pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Sums what `perThread` reads from the /proc folder of each live thread of pid.
template <typename PerThread> double sumOverThreads(pid_t pid, PerThread perThread)
{
    double total = 0;
    const std::string folder = "/proc/" + std::to_string(pid) + "/task";
    DIR *tasks = opendir(folder.c_str());
    if (!tasks)
        return 0;
    while (dirent *entry = readdir(tasks)) {
        if (entry->d_name[0] != '.')
            total += perThread(folder + "/" + entry->d_name);
    }
    closedir(tasks);
    return total;
}

// CPU time of the process's live threads so far, in milliseconds (scheduler
// statistics: nanoseconds on a CPU, not the 10 ms ticks of /proc/<pid>/stat).
double cpuMs(pid_t pid)
{
    return sumOverThreads(pid, [](const std::string &thread) {
        std::ifstream schedstat(thread + "/schedstat");
        double onCpuNs = 0;
        return schedstat >> onCpuNs ? onCpuNs / 1e6 : 0.0;
    });
}

struct Start {
    double ms = -1; // exec -> first window mapped; negative: none within the time-out
    double cpuMs = 0; // CPU time the process had used by then
};

Start timeToMap(MapWatcher &watcher, const std::vector<std::string> &command)
{
    watcher.drain();
    const auto start = Clock::now();
    const pid_t pid = launch(command);
    const bool mapped = watcher.waitForMap(pid, 60);
    Start result;
    result.cpuMs = cpuMs(pid);
    if (mapped)
        result.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    finish(pid);
    return result;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

std::vector<pid_t> descendants(pid_t root)
{
    std::vector<pid_t> all{root};
    for (size_t i = 0; i < all.size(); ++i) {
        std::ifstream children("/proc/" + std::to_string(all[i]) + "/task/" + std::to_string(all[i]) + "/children");
        pid_t child;
        while (children >> child)
            all.push_back(child);
    }
    return all;
}

// A "Name: value kB" field of a /proc file, in KiB.
long field(const std::string &path, const std::string &name)
{
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        if (line.compare(0, name.size() + 1, name + ":") == 0)
            return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
    }
    return 0;
}

long switches(const std::string &statusPath)
{
    return field(statusPath, "voluntary_ctxt_switches") + field(statusPath, "nonvoluntary_ctxt_switches");
}

long allThreadSwitches(pid_t pid)
{
    return long(sumOverThreads(pid, [](const std::string &thread) { return double(switches(thread + "/status")); }));
}

void idleFigures(MapWatcher &watcher, const Options &options)
{
    watcher.drain();
    const pid_t pid = launch(options.program);
    if (!watcher.waitForMap(pid, 60)) {
        std::printf("idle: the program mapped no window\n");
        finish(pid);
        return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(options.settleSeconds));
    long rss = 0, pss = 0, childRss = 0, childPss = 0;
    const std::vector<pid_t> processes = descendants(pid);
    for (pid_t process : processes) {
        const std::string rollup = "/proc/" + std::to_string(process) + "/smaps_rollup";
        (process == pid ? rss : childRss) += field(rollup, "Rss");
        (process == pid ? pss : childPss) += field(rollup, "Pss");
    }
    std::printf("idle memory (after %d s)   : process RSS %.1f MiB, PSS %.1f MiB; %zu children RSS %.1f MiB, PSS "
                "%.1f MiB (goal: process RSS below 150 MB = %.1f MiB)\n",
                options.settleSeconds, rss / 1024.0, pss / 1024.0, processes.size() - 1, childRss / 1024.0,
                childPss / 1024.0, 150e6 / 1048576.0);

    const std::string mainStatus = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/status";
    const long mainBefore = switches(mainStatus);
    const long allBefore = allThreadSwitches(pid);
    std::this_thread::sleep_for(std::chrono::seconds(options.idleSeconds));
    const double perMinute = 60.0 / options.idleSeconds;
    std::printf("idle wake-ups (%d s)        : main thread %.1f per minute, all threads %.1f per minute (goal: main "
                "thread at most 12 per minute)\n",
                options.idleSeconds, (switches(mainStatus) - mainBefore) * perMinute,
                (allThreadSwitches(pid) - allBefore) * perMinute);
    finish(pid);
}

bool parse(int argc, char **argv, Options &options)
{
    int i = 1;
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0 && argv[i][2] != '\0'; i += 2) {
        if (i + 1 >= argc)
            return false;
        const int value = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--rounds"))
            options.rounds = value;
        else if (!std::strcmp(argv[i], "--idle-seconds"))
            options.idleSeconds = value;
        else if (!std::strcmp(argv[i], "--settle-seconds"))
            options.settleSeconds = value;
        else
            return false;
    }
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        options.bare.push_back(argv[i]);
    for (++i; i < argc; ++i)
        options.program.push_back(argv[i]);
    return !options.bare.empty() && !options.program.empty() && options.rounds > 0 && options.idleSeconds > 0;
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: startup_bench [--rounds N] [--idle-seconds S] [--settle-seconds S] <bare program> "
                     "-- <program> [arguments...]\n");
        return 2;
    }
    MapWatcher watcher;
    // One unmeasured start of each warms the file cache.
    timeToMap(watcher, options.bare);
    timeToMap(watcher, options.program);
    std::vector<double> bare, program, pairRatios, bareCpu, programCpu;
    for (int round = 0; round < options.rounds; ++round) {
        const bool bareFirst = round % 2 == 0;
        const Start first = timeToMap(watcher, bareFirst ? options.bare : options.program);
        const Start second = timeToMap(watcher, bareFirst ? options.program : options.bare);
        const Start &bareStart = bareFirst ? first : second;
        const Start &programStart = bareFirst ? second : first;
        if (bareStart.ms < 0 || programStart.ms < 0) {
            std::fprintf(stderr, "startup_bench: round %d: no window mapped within 60 s\n", round + 1);
            return 1;
        }
        bare.push_back(bareStart.ms);
        program.push_back(programStart.ms);
        pairRatios.push_back(programStart.ms / bareStart.ms);
        bareCpu.push_back(bareStart.cpuMs);
        programCpu.push_back(programStart.cpuMs);
    }
    const double bareMedian = median(bare);
    const double programMedian = median(program);
    std::printf("exec -> window mapped (%d rounds, medians): program %.0f ms, bare Qt Widgets %.0f ms, ratio %.2f "
                "(goal at most 1.50); median of the rounds' ratios %.2f\n",
                options.rounds, programMedian, bareMedian, programMedian / bareMedian, median(pairRatios));
    // A busy machine stretches the wall-clock times unevenly; the CPU time spent until then much less.
    std::printf("CPU time until mapped (medians): program %.0f ms, bare Qt Widgets %.0f ms, ratio %.2f\n",
                median(programCpu), median(bareCpu), median(programCpu) / median(bareCpu));
    std::fflush(stdout);
    idleFigures(watcher, options);
    return 0;
}
