// Figures of the sharing host as a user runs it: `tarvo_remote --share --port N` on a private
// X display, watched from outside by viewers on loopback.
//
//   idle     one viewer, a static screen: bytes/s sent and the host's share of one core
//   latency  a key typed by XTest into a focused xterm until the frame showing it reaches the
//            viewer's socket (loopback: the moment it left the host), median and 90th percentile
//   motion   a 1920x1080 screen repainted 30 times a second, to one and to four viewers:
//            bytes/s, host share of a core, frames/s each viewer receives
//
//   tests/with-xvfb.sh build/bin/bench_host [--seconds S] [--keys N]
// The host's CPU time is read from /proc/<pid>/stat; viewers only read, they do not decode.
#include "XTestScreen.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// User plus system CPU seconds of a process, all its threads.
double processCpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    // Fields after the command name, which is in parentheses and may hold spaces.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

int freePort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// A viewer that reads frames on a thread of its own and notes when each one was complete.
class Viewer
{
public:
    explicit Viewer(int port)
    {
        for (int attempt = 0; attempt < 200 && m_fd < 0; ++attempt) {
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(uint16_t(port));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
                m_fd = fd;
                break;
            }
            close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (m_fd >= 0)
            m_thread = std::thread([this] { run(); });
    }

    ~Viewer()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            close(m_fd);
    }

    bool ok() const { return m_fd >= 0; }
    long long bytes() const { return m_bytes; }
    long long frames() const { return m_frames; }
    // Arrival time of the frame after `count` frames, waiting up to `timeout`.
    bool waitForFrame(long long count, double timeout, Clock::time_point *arrival)
    {
        const auto start = Clock::now();
        while (secondsSince(start) < timeout) {
            {
                std::lock_guard<std::mutex> lock(m_lock);
                if (m_frames > count) {
                    *arrival = m_arrivals[size_t(count)];
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }

private:
    void run()
    {
        std::vector<char> buffer(1 << 20);
        std::string pending;
        pollfd fd{m_fd, POLLIN, 0};
        while (!m_stop) {
            if (poll(&fd, 1, 50) <= 0)
                continue;
            const ssize_t n = read(m_fd, buffer.data(), buffer.size());
            if (n <= 0)
                return;
            const auto now = Clock::now();
            m_bytes += n;
            pending.append(buffer.data(), size_t(n));
            // Count each whole message; keep only the tail of the one in progress.
            size_t offset = 0;
            while (pending.size() - offset >= 4) {
                const auto *p = reinterpret_cast<const unsigned char *>(pending.data() + offset);
                const size_t length = (size_t(p[0]) << 24) | (size_t(p[1]) << 16) | (size_t(p[2]) << 8) | p[3];
                if (pending.size() - offset < 4 + length)
                    break;
                offset += 4 + length;
                std::lock_guard<std::mutex> lock(m_lock);
                m_arrivals.push_back(now);
                ++m_frames;
            }
            pending.erase(0, offset);
        }
    }

    int m_fd = -1;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<long long> m_bytes{0};
    std::atomic<long long> m_frames{0};
    std::mutex m_lock;
    std::vector<Clock::time_point> m_arrivals;
};

pid_t launch(const std::vector<std::string> &arguments)
{
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> argv;
        for (const std::string &argument : arguments)
            argv.push_back(const_cast<char *>(argument.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

void finish(pid_t pid)
{
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

struct Window
{
    pid_t pid;
    ::Window id;
};

void idle(pid_t host, int port, double seconds)
{
    Viewer viewer(port);
    if (!viewer.ok()) {
        std::printf("idle: cannot connect\n");
        return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2)); // the first keyframe and any settling
    const long long bytes = viewer.bytes();
    const long long frames = viewer.frames();
    const double cpu = processCpuSeconds(host);
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double elapsed = secondsSince(start);
    std::printf("idle, 1 viewer, static screen: %.1f bytes/s, %.2f frames/s, host %.2f %% of a core (%.0f s)\n",
                double(viewer.bytes() - bytes) / elapsed, double(viewer.frames() - frames) / elapsed,
                100.0 * (processCpuSeconds(host) - cpu) / elapsed, elapsed);
}

::Window findWindowOf(Display *display, const char *name)
{
    // The newest top-level window whose name matches.
    ::Window root = DefaultRootWindow(display), parent, *children = nullptr;
    unsigned count = 0;
    ::Window found = 0;
    if (XQueryTree(display, root, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i) {
            char *title = nullptr;
            if (XFetchName(display, children[i], &title) && title) {
                if (std::strstr(title, name))
                    found = children[i];
                XFree(title);
            }
        }
        XFree(children);
    }
    return found;
}

void latency(Display *display, int port, int keys)
{
    const pid_t term = launch({"xterm", "-T", "bench-xterm", "-geometry", "80x24+40+40", "-fa", "Monospace", "-fs",
                               "12", "+cm", "-bc", "-e", "cat"});
    ::Window window = 0;
    for (int i = 0; i < 100 && !window; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        window = findWindowOf(display, "bench-xterm");
    }
    if (!window) {
        std::printf("latency: xterm did not appear\n");
        finish(term);
        return;
    }
    XRaiseWindow(display, window);
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);

    Viewer viewer(port);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const KeyCode key = XKeysymToKeycode(display, XK_x);
    std::vector<double> ms;
    for (int i = 0; i < keys; ++i) {
        // A quiet spell first, as between a user's keystrokes.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        const long long before = viewer.frames();
        const auto sent = Clock::now();
        XTestFakeKeyEvent(display, key, True, 0);
        XTestFakeKeyEvent(display, key, False, 0);
        XFlush(display);
        Clock::time_point arrival;
        if (!viewer.waitForFrame(before, 2.0, &arrival))
            continue;
        ms.push_back(std::chrono::duration<double, std::milli>(arrival - sent).count());
    }
    finish(term);
    if (ms.empty()) {
        std::printf("latency: no frame followed a key\n");
        return;
    }
    std::sort(ms.begin(), ms.end());
    std::printf("key to frame (xterm, %zu of %d keys): median %.2f ms, p90 %.2f ms, min %.2f ms, max %.2f ms\n",
                ms.size(), keys, ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.front(), ms.back());
}

void motion(pid_t host, int port, int viewerCount, double seconds)
{
    XTestScreen screen; // a window over the whole screen, repainted from a few prepared pictures
    if (!screen.isOpen())
        return;
    std::vector<std::unique_ptr<Viewer>> viewers;
    for (int i = 0; i < viewerCount; ++i)
        viewers.push_back(std::make_unique<Viewer>(port));
    std::atomic<bool> drawing{true};
    std::atomic<long long> painted{0};
    std::thread painter([&] {
        // Eight photographs kept as server pixmaps and copied onto the window in turn: the
        // X server repaints the whole screen 30 times a second at little cost to anyone.
        XTestScreen canvas;
        Display *display = canvas.display();
        const int depth = DefaultDepth(display, DefaultScreen(display));
        GC gc = XCreateGC(display, canvas.window(), 0, nullptr);
        std::vector<Pixmap> pictures;
        for (uint32_t seed = 1; seed <= 8; ++seed) {
            canvas.drawPhoto(0, 0, canvas.width(), canvas.height(), seed * 37);
            Pixmap pixmap = XCreatePixmap(display, canvas.window(), unsigned(canvas.width()), unsigned(canvas.height()),
                                          unsigned(depth));
            XCopyArea(display, canvas.window(), pixmap, gc, 0, 0, unsigned(canvas.width()), unsigned(canvas.height()),
                      0, 0);
            pictures.push_back(pixmap);
        }
        canvas.sync();
        auto next = Clock::now();
        for (size_t i = 0; drawing; ++i) {
            XCopyArea(display, pictures[i % pictures.size()], canvas.window(), gc, 0, 0, unsigned(canvas.width()),
                      unsigned(canvas.height()), 0, 0);
            canvas.sync();
            ++painted;
            next += std::chrono::microseconds(33333);
            std::this_thread::sleep_until(next);
            if (Clock::now() > next + std::chrono::milliseconds(100))
                next = Clock::now();
        }
        for (Pixmap pixmap : pictures)
            XFreePixmap(display, pixmap);
        XFreeGC(display, gc);
    });
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::vector<long long> bytes, frames;
    for (auto &viewer : viewers) {
        bytes.push_back(viewer->bytes());
        frames.push_back(viewer->frames());
    }
    const double cpu = processCpuSeconds(host);
    const long long paintedBefore = painted;
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double elapsed = secondsSince(start);
    const double hostCpu = 100.0 * (processCpuSeconds(host) - cpu) / elapsed;
    std::printf("motion 1920x1080 (screen repainted %.1f times/s) to %d viewer(s): host %.1f %% of a core;",
                double(painted - paintedBefore) / elapsed, viewerCount, hostCpu);
    for (size_t i = 0; i < viewers.size(); ++i)
        std::printf(" v%zu %.1f frames/s %.2f MB/s;", i + 1, double(viewers[i]->frames() - frames[i]) / elapsed,
                    double(viewers[i]->bytes() - bytes[i]) / elapsed / 1e6);
    std::printf("\n");
    drawing = false;
    painter.join();
}

} // namespace

int main(int argc, char **argv)
{
    double seconds = 10;
    int keys = 60;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--seconds"))
            seconds = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--keys"))
            keys = std::atoi(argv[i + 1]);
    }
    if (!XInitThreads())
        return 1;
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "bench_host: no X display (run it under tests/with-xvfb.sh)\n");
        return 1;
    }
    std::string program = TARVO_REMOTE;
    const int port = freePort();
    const std::string home = "/tmp/bench_host_" + std::to_string(getpid());
    setenv("APPDATA", home.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    const pid_t host = launch({program, "--share", "--port", std::to_string(port)});
    std::this_thread::sleep_for(std::chrono::seconds(3)); // the window up and sharing

    idle(host, port, seconds);
    latency(display, port, keys);
    motion(host, port, 1, seconds);
    motion(host, port, 4, seconds);

    finish(host);
    XCloseDisplay(display);
    std::system(("rm -rf " + home).c_str());
    return 0;
}
