// Workload generators for the end-to-end benchmark, each an ordinary X client:
//   bench_workload video            full-screen motion at 30 frames a second
//   bench_workload drag TITLE       moves the window titled TITLE 30 times a second, to and fro
// Each prints "ready" once running and keeps going until it is ended.
#include "VideoFrames.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPeriod = std::chrono::microseconds(33333);

void ready()
{
    std::printf("ready\n");
    std::fflush(stdout);
}

// A whole-screen picture put with one request, as players do, through shared memory: Xlib
// splits a plain XPutImage this large into bands of a few dozen rows, and a capture between two
// bands sees a torn frame, half of it the frame before, which no frame number describes.
class SharedFrame
{
public:
    SharedFrame(Display *display, int width, int height)
        : m_display(display)
    {
        if (!XShmQueryExtension(display))
            return;
        const int screen = DefaultScreen(display);
        m_image = XShmCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, nullptr, &m_shm,
                                  unsigned(width), unsigned(height));
        if (!m_image)
            return;
        m_shm.shmid = shmget(IPC_PRIVATE, size_t(m_image->bytes_per_line) * size_t(height), IPC_CREAT | 0600);
        m_shm.shmaddr = m_image->data = m_shm.shmid < 0 ? reinterpret_cast<char *>(-1)
                                                        : static_cast<char *>(shmat(m_shm.shmid, nullptr, 0));
        if (m_shm.shmid >= 0)
            shmctl(m_shm.shmid, IPC_RMID, nullptr);
        m_shm.readOnly = True;
        if (m_shm.shmaddr == reinterpret_cast<char *>(-1) || m_image->bytes_per_line != width * 4
            || !XShmAttach(display, &m_shm)) {
            std::fprintf(stderr, "bench_workload: no shared memory, frames may tear\n");
            if (m_shm.shmaddr != reinterpret_cast<char *>(-1))
                shmdt(m_shm.shmaddr);
            m_image->data = nullptr;
            XDestroyImage(m_image);
            m_image = nullptr;
        }
    }
    ~SharedFrame()
    {
        if (!m_image)
            return;
        XShmDetach(m_display, &m_shm);
        XSync(m_display, False);
        shmdt(m_shm.shmaddr);
        m_image->data = nullptr;
        XDestroyImage(m_image);
    }
    SharedFrame(const SharedFrame &) = delete;
    SharedFrame &operator=(const SharedFrame &) = delete;

    uint32_t *pixels() const { return m_image ? reinterpret_cast<uint32_t *>(m_image->data) : nullptr; }
    void put(Window window, GC gc) const
    {
        XShmPutImage(m_display, window, gc, m_image, 0, 0, 0, 0, unsigned(m_image->width), unsigned(m_image->height),
                     False);
    }

private:
    Display *m_display;
    XImage *m_image = nullptr;
    XShmSegmentInfo m_shm{};
};

int playVideo(Display *display)
{
    const int screen = DefaultScreen(display);
    const int width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
    Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, unsigned(width), unsigned(height),
                                        0, 0, 0);
    XStoreName(display, window, "bench-video");
    XMapWindow(display, window);
    GC gc = XCreateGC(display, window, 0, nullptr);
    VideoFrames frames(width, height);
    const SharedFrame shared(display, width, height);
    std::vector<uint32_t> plain(shared.pixels() ? 0 : size_t(width) * size_t(height));
    XImage *image = XCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, 0,
                                 reinterpret_cast<char *>(plain.data()), unsigned(width), unsigned(height), 32, 0);
    uint32_t *pixels = shared.pixels() ? shared.pixels() : plain.data();
    XSync(display, False);
    ready();
    auto next = Clock::now();
    for (uint32_t index = 0;; ++index) {
        frames.render(index, pixels);
        if (shared.pixels())
            shared.put(window, gc);
        else
            XPutImage(display, window, gc, image, 0, 0, 0, 0, unsigned(width), unsigned(height));
        // Also keeps the picture from being written while the server still reads it.
        XSync(display, False);
        next += kPeriod;
        std::this_thread::sleep_until(next);
    }
}

Window findWindow(Display *display, const char *title)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
    for (unsigned i = 0; i < count && !found; ++i) {
        char *name = nullptr;
        if (XFetchName(display, children[i], &name) && name) {
            if (std::strcmp(name, title) == 0)
                found = children[i];
            XFree(name);
        }
    }
    if (children)
        XFree(children);
    return found;
}

int dragWindow(Display *display, const char *title)
{
    const Window window = findWindow(display, title);
    if (!window) {
        std::fprintf(stderr, "bench_workload: no window titled %s\n", title);
        return 1;
    }
    XWindowAttributes attributes;
    XGetWindowAttributes(display, window, &attributes);
    const int screenWidth = DisplayWidth(display, DefaultScreen(display));
    const int span = screenWidth - attributes.width;
    const int step = 12;
    ready();
    auto next = Clock::now();
    for (int tick = 0;; ++tick) {
        // To and fro across the screen, as a hand drags a window by its title bar.
        const int travel = (tick * step) % (2 * span);
        const int x = travel < span ? travel : 2 * span - travel;
        XMoveWindow(display, window, x, attributes.y);
        XSync(display, False);
        next += kPeriod;
        std::this_thread::sleep_until(next);
    }
}

} // namespace

int main(int argc, char **argv)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display || argc < 2) {
        std::fprintf(stderr, "usage: bench_workload video | drag TITLE (on an X display)\n");
        return 2;
    }
    const std::string mode = argv[1];
    if (mode == "video")
        return playVideo(display);
    if (mode == "drag" && argc > 2)
        return dragWindow(display, argv[2]);
    std::fprintf(stderr, "usage: bench_workload video | drag TITLE\n");
    return 2;
}
