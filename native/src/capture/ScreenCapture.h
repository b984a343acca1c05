// Reads the local screen. One implementation per platform, chosen by the build
// (x11_capture.cpp, win32_capture.cpp).
//
// The capture keeps a mirror of the screen. Once tracking, update() refreshes only what the
// desktop reported as changed, so an idle screen costs almost nothing.
#pragma once

#include "Picture.h"

#include <memory>
#include <span>
#include <vector>

namespace tarvo::capture {

class ScreenCapture
{
public:
    // Connects to the given screen of the local desktop; nothing when it cannot be read.
    static std::unique_ptr<ScreenCapture> open(int screenIndex);

    virtual ~ScreenCapture() = default;

    virtual Size screenSize() const = 0;

    // Begins (or ends) listening for change reports of the desktop.
    virtual bool startTracking() = 0;
    virtual void stopTracking() = 0;

    // Brings the mirror up to date and appends the changed screen rectangles to `changed`.
    // With `full`, or when the screen size changed, the whole screen is read and reported.
    // Returns false when the screen could not be read.
    virtual bool update(bool full, std::vector<Rect> &changed) = 0;

    // The mirror as of the last update().
    virtual ConstImage mirror() const = 0;

    // Reading straight into the caller's pictures instead of the mirror, where the desktop
    // shares memory with us: a read into the mirror that is then copied costs a whole screen's
    // copy a frame under full-screen motion.
    //
    // Memory for a picture of the screen's size (rows without gaps) that readInto() fills
    // without a copy; it stays valid while `keeper` (or a copy of it) is held. Empty where the
    // desktop cannot share memory: then only update() and mirror() are to be used.
    struct SharedPicture
    {
        uint8_t *pixels = nullptr;
        size_t bytes = 0;
        std::shared_ptr<void> keeper;
    };
    virtual SharedPicture sharedPicture() { return {}; }

    // As update(), but reads nothing: appends what changed since the last read to `changed`,
    // for readInto() to read. The mirror is not kept up to date by these two.
    virtual bool findChanges(bool full, std::vector<Rect> &changed)
    {
        (void)full;
        (void)changed;
        return false;
    }

    // Reads these rectangles of the screen into `target`, a picture of the screen's size (rows
    // without gaps): straight in where it is memory from sharedPicture() and a rectangle spans
    // whole rows, through a copy otherwise.
    virtual bool readInto(std::span<const Rect> rects, const Image &target)
    {
        (void)rects;
        (void)target;
        return false;
    }

    // The pointer's current image and position; false when it cannot be had (or is hidden).
    virtual bool cursor(CursorImage &out) = 0;

    // Whether the pointer may have moved or changed shape since the last cursor(). Without
    // reports of pointer changes from the desktop, always true.
    virtual bool cursorMayHaveChanged() { return true; }

    // When the desktop is next worth reading: 0 when it has reported a change that update()
    // (or, `withPointer`, cursor()) has not read yet; N > 0 when nothing was reported but the
    // pointer is to be looked at in N milliseconds (some pointer moves are never reported);
    // -1 when nothing was reported and nothing is to be looked at until the change descriptor
    // becomes readable. Looks only at reports that have arrived: never waits, never asks the
    // desktop anything. Without change reports, always 0.
    virtual int msUntilChange(bool withPointer)
    {
        (void)withPointer;
        return 0;
    }

    // A descriptor that becomes readable when the desktop reports a change, for a caller that
    // waits for changes instead of polling; -1 when there is none. Only to be waited on.
    virtual int changeDescriptor() const { return -1; }

    // Reads the whole screen now, without touching the mirror or the change tracking. The
    // picture stays valid until the next call of any method.
    virtual bool snapshot(ConstImage &out) = 0;
};

} // namespace tarvo::capture
