// A small X window that reports on standard output every button and key it receives, so that an
// end-to-end test can tell exactly what reached the host's desktop. One line per event:
//   ready <window id>
//   press <button> <x> <y>      release <button> <x> <y>      (window coordinates)
//   key <keysym name>
// With --draggable it also follows a drag of the first button, as a window with its own title
// bar would, and reports "moved <x> <y>" (its new top-left corner on the screen).
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Options
{
    int x = 100, y = 100, width = 400, height = 300;
    unsigned long colour = 0xE0A030;
    bool draggable = false;
    std::string title = "e2e-recorder";
};

Options parse(int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--geometry" && hasValue)
            std::sscanf(argv[++i], "%dx%d+%d+%d", &o.width, &o.height, &o.x, &o.y);
        else if (arg == "--colour" && hasValue)
            o.colour = std::strtoul(argv[++i], nullptr, 16);
        else if (arg == "--title" && hasValue)
            o.title = argv[++i];
        else if (arg == "--draggable")
            o.draggable = true;
    }
    return o;
}

void report(const char *format, auto... values)
{
    std::printf(format, values...);
    std::putchar('\n');
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    const Options o = parse(argc, argv);
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "recorder: cannot open the display\n");
        return 1;
    }
    const int screen = DefaultScreen(display);
    Window window = XCreateSimpleWindow(display, RootWindow(display, screen), o.x, o.y, unsigned(o.width),
                                        unsigned(o.height), 0, 0, o.colour);
    XStoreName(display, window, o.title.c_str());
    // Placed where asked even under a window manager.
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = o.x;
    hints.y = o.y;
    hints.width = o.width;
    hints.height = o.height;
    XSetWMNormalHints(display, window, &hints);
    XSelectInput(display, window,
                 ExposureMask | ButtonPressMask | ButtonReleaseMask | KeyPressMask | Button1MotionMask
                     | StructureNotifyMask);
    XMapWindow(display, window);

    int grabX = 0, grabY = 0, left = o.x, top = o.y;
    bool dragging = false;
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        switch (event.type) {
        case MapNotify:
            report("ready %lu", window);
            break;
        case ConfigureNotify:
            if (event.xconfigure.x != left || event.xconfigure.y != top) {
                left = event.xconfigure.x;
                top = event.xconfigure.y;
                report("moved %d %d", left, top);
            }
            break;
        case ButtonPress:
            report("press %u %d %d", event.xbutton.button, event.xbutton.x, event.xbutton.y);
            if (o.draggable && event.xbutton.button == Button1) {
                dragging = true;
                grabX = event.xbutton.x;
                grabY = event.xbutton.y;
            }
            break;
        case ButtonRelease:
            report("release %u %d %d", event.xbutton.button, event.xbutton.x, event.xbutton.y);
            if (event.xbutton.button == Button1)
                dragging = false;
            break;
        case MotionNotify:
            if (dragging)
                XMoveWindow(display, window, event.xmotion.x_root - grabX, event.xmotion.y_root - grabY);
            break;
        case KeyPress: {
            KeySym sym = XLookupKeysym(&event.xkey, 0);
            const char *name = XKeysymToString(sym);
            report("key %s", name ? name : "?");
            break;
        }
        default:
            break;
        }
    }
}
