// Windows screen capture: DXGI Desktop Duplication where the system offers it (it reports what
// changed, so an idle screen costs nothing), GDI BitBlt where it does not (remote sessions,
// older drivers). The pointer comes from GetCursorInfo, drawn by DrawIconEx. Built only on Windows.
#include "ScreenCapture.h"

#include <windows.h>
#include <d3d11.h>
#include <dxgi1_2.h>
#include <wrl/client.h>

#include <algorithm>
#include <cstring>

using Microsoft::WRL::ComPtr;

namespace tarvo::capture {
namespace {

// A top-down 32-bit DIB section with its own memory DC.
class Dib
{
public:
    // Frees through release(), so a Dib that was never allocated, or whose allocate() failed, is
    // destroyed without harm.
    ~Dib() { release(); }

    // Drops any earlier bitmap first, so one Dib can be sized again and again. The width and
    // height are stored only at the end, after the bitmap exists, and readByGdi() compares them to
    // decide whether the bitmap can be reused. At 32 bits per pixel the rows need no padding: a
    // width of 3 gives rows of 12 bytes, so bits() can be read as one packed block.
    bool allocate(HDC reference, int width, int height)
    {
        release();
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(info.bmiHeader);
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height; // negative: rows from the top
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        m_bitmap = CreateDIBSection(reference, &info, DIB_RGB_COLORS, reinterpret_cast<void **>(&m_bits), nullptr, 0);
        if (!m_bitmap)
            return false;
        m_dc = CreateCompatibleDC(reference);
        m_previous = SelectObject(m_dc, m_bitmap);
        m_width = width;
        m_height = height;
        return true;
    }

    void release()
    {
        // The order matters: GDI does not delete a bitmap that is still selected into a DC, so the
        // DC's first bitmap goes back in before the DC and then the bitmap are deleted.
        if (m_dc) {
            SelectObject(m_dc, m_previous);
            DeleteDC(m_dc);
            m_dc = nullptr;
        }
        if (m_bitmap) {
            DeleteObject(m_bitmap);
            m_bitmap = nullptr;
        }
        // The pixels belong to the DIB section and went with it, so the pointer must not outlive
        // the bitmap.
        m_bits = nullptr;
    }

    HDC dc() const { return m_dc; }
    uint8_t *bits() const { return m_bits; }
    int width() const { return m_width; }
    int height() const { return m_height; }

private:
    HBITMAP m_bitmap = nullptr;
    // The bitmap the new DC came with, kept only to be selected back in release().
    HGDIOBJ m_previous = nullptr;
    HDC m_dc = nullptr;
    uint8_t *m_bits = nullptr;
    int m_width = 0;
    int m_height = 0;
};

// RECT holds edges, with right and bottom exclusive, while Rect holds a corner and a size: {10,
// 20, 110, 70} becomes {10, 20, 100, 50}.
Rect toRect(const RECT &r)
{
    return {static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.right - r.left),
            static_cast<int>(r.bottom - r.top)};
}

// Keeps a packed B,G,R,X copy of one screen in m_mirror. update() refreshes it from duplication
// when that works and otherwise by GDI; cursor() and snapshot() use GDI alone and leave the mirror
// as it is. initialise() must have succeeded before anything else is called, since it sets the
// size that the buffers and copies rely on.
class Win32ScreenCapture final : public ScreenCapture
{
public:
    explicit Win32ScreenCapture(int screenIndex)
        : m_screenIndex(screenIndex)
    {
    }

    bool initialise()
    {
        if (!locateOutput())
            return false;
        // Four bytes a pixel without row padding: 1920 x 1080 takes 8,294,400 bytes. The cast
        // comes first so that the product is formed in size_t, not int.
        m_mirror.assign(static_cast<size_t>(m_size.width) * m_size.height * 4, 0);
        return true;
    }

    Size screenSize() const override { return m_size; }

    bool startTracking() override
    {
        m_tracking = createDuplication();
        return true; // without duplication every update reads the whole screen by GDI
    }

    void stopTracking() override
    {
        m_duplication.Reset();
        m_tracking = false;
    }

    bool update(bool full, std::vector<Rect> &changed) override
    {
        // A failed duplication attempt has added nothing to the list of changes, so the GDI path
        // below can report the whole screen without repeating a part.
        if (m_tracking && updateFromDuplication(full, changed))
            return true;
        // No change reports: read everything and let the encoder find what changed.
        if (!readByGdi(m_mirror.data()))
            return false;
        changed.push_back({0, 0, m_size.width, m_size.height});
        return true;
    }

    ConstImage mirror() const override { return {m_mirror.data(), m_size.width, m_size.height, m_size.width * 4}; }

    bool cursor(CursorImage &out) override
    {
        CURSORINFO info{};
        // GetCursorInfo fails unless the structure's size is filled in beforehand.
        info.cbSize = sizeof(info);
        if (!GetCursorInfo(&info) || !(info.flags & CURSOR_SHOWING) || !info.hCursor)
            return false;
        // The shape is drawn again only when the handle differs from the last one drawn; a pointer
        // that merely moves costs just the position.
        if (info.hCursor != m_cursorHandle && !renderCursor(info.hCursor))
            return false;
        out = m_cursor;
        // Positions are relative to the captured screen.
        out.x = info.ptScreenPos.x - m_origin.x;
        // On a screen whose left edge is at -1920, a pointer at desktop x -100 comes out as 1820.
        // The hot spot is not subtracted here; it is passed on in hotX and hotY.
        out.y = info.ptScreenPos.y - m_origin.y;
        return true;
    }

    bool snapshot(ConstImage &out) override
    {
        // A buffer of its own, so that a snapshot does not alter the mirror behind the back of
        // update(). The image handed out points into it and holds its content until the next
        // snapshot.
        m_snapshot.resize(m_mirror.size());
        if (!readByGdi(m_snapshot.data()))
            return false;
        out = {m_snapshot.data(), m_size.width, m_size.height, m_size.width * 4};
        return true;
    }

private:
    // Finds the screen's place on the desktop and its size. Outputs are numbered straight through
    // all adapters: with two on the first adapter and one on the second, index 2 is the second
    // adapter's only output. If no output matches, index 0 still gets the primary screen by GDI,
    // with m_output left empty; any other index, negative ones included, fails.
    bool locateOutput()
    {
        ComPtr<IDXGIFactory1> factory;
        if (SUCCEEDED(CreateDXGIFactory1(__uuidof(IDXGIFactory1), &factory))) {
            ComPtr<IDXGIAdapter1> adapter;
            int index = 0;
            for (UINT a = 0; factory->EnumAdapters1(a, &adapter) != DXGI_ERROR_NOT_FOUND; ++a) {
                ComPtr<IDXGIOutput> output;
                for (UINT o = 0; adapter->EnumOutputs(o, &output) != DXGI_ERROR_NOT_FOUND; ++o, ++index) {
                    if (index != m_screenIndex)
                        continue;
                    DXGI_OUTPUT_DESC desc{};
                    output->GetDesc(&desc);
                    m_adapter = adapter;
                    m_output = output;
                    // Desktop coordinates, which are negative for a screen left of or above the
                    // primary one.
                    m_origin = {desc.DesktopCoordinates.left, desc.DesktopCoordinates.top};
                    m_size = {static_cast<int>(desc.DesktopCoordinates.right - desc.DesktopCoordinates.left),
                              static_cast<int>(desc.DesktopCoordinates.bottom - desc.DesktopCoordinates.top)};
                    return m_size.width > 0 && m_size.height > 0;
                }
            }
        }
        if (m_screenIndex != 0)
            return false;
        // No DXGI output (a remote session): the primary screen through GDI.
        m_origin = {0, 0};
        m_size = {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        return m_size.width > 0 && m_size.height > 0;
    }

    bool createDuplication()
    {
        // The old duplication has to go first, because a process cannot duplicate the same output
        // twice at once.
        m_duplication.Reset();
        if (!m_output)
            return false;
        // The device outlives a lost duplication and is reused. It must be made on the adapter
        // that owns the output, and Direct3D demands the driver type UNKNOWN when an adapter is
        // given.
        if (!m_device) {
            D3D_FEATURE_LEVEL level;
            if (FAILED(D3D11CreateDevice(m_adapter.Get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, nullptr, 0,
                                         D3D11_SDK_VERSION, &m_device, &level, &m_context)))
                return false;
        }
        ComPtr<IDXGIOutput1> output1;
        if (FAILED(m_output.As(&output1)))
            return false;
        if (FAILED(output1->DuplicateOutput(m_device.Get(), &m_duplication)))
            return false;
        // The CPU cannot map the desktop texture itself, so each frame is copied to this staging
        // texture. CopyResource needs the same size and a compatible format on both sides, hence
        // the screen's size and the B,G,R,A layout.
        D3D11_TEXTURE2D_DESC desc{};
        desc.Width = static_cast<UINT>(m_size.width);
        desc.Height = static_cast<UINT>(m_size.height);
        desc.MipLevels = 1;
        desc.ArraySize = 1;
        desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
        desc.SampleDesc.Count = 1;
        desc.Usage = D3D11_USAGE_STAGING;
        desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
        m_staging.Reset();
        return SUCCEEDED(m_device->CreateTexture2D(&desc, nullptr, &m_staging));
    }

    // False when duplication cannot deliver (lost access, resolution change): the caller falls
    // back to GDI for this update and duplication is set up again on the next.
    bool updateFromDuplication(bool full, std::vector<Rect> &changed)
    {
        if (!m_duplication && !createDuplication())
            return false;
        DXGI_OUTDUPL_FRAME_INFO info{};
        ComPtr<IDXGIResource> resource;
        // The first frame after duplication starts holds the whole desktop; wait briefly for it.
        HRESULT hr = m_duplication->AcquireNextFrame(full || !m_haveFrame ? 100 : 0, &info, &resource);
        // Nothing new arrived. With an earlier frame the mirror is still current, so this
        // succeeds, and a full request just reports the whole mirror as changed. Without one there
        // is nothing to show yet, and false sends update() to GDI.
        if (hr == DXGI_ERROR_WAIT_TIMEOUT) {
            if (full && m_haveFrame)
                changed.push_back({0, 0, m_size.width, m_size.height});
            return m_haveFrame;
        }
        if (FAILED(hr)) {
            m_duplication.Reset(); // access lost: mode change, secure desktop, another session
            m_haveFrame = false;
            return false;
        }
        bool ok = true;
        if (info.LastPresentTime.QuadPart != 0) // zero: only the pointer moved
            ok = copyFrame(resource.Get(), full || !m_haveFrame, changed);
        else if (full)
            changed.push_back({0, 0, m_size.width, m_size.height});
        // Only after copyFrame(): the frame's texture and its change lists are available while the
        // frame is held, and the next AcquireNextFrame fails until this one is released.
        m_duplication->ReleaseFrame();
        m_haveFrame = m_haveFrame || ok;
        return ok;
    }

    // Copies the changed parts of the held frame into the mirror and lists them. Both failure
    // exits come before the first copy, so a false return leaves the mirror and the list
    // untouched.
    bool copyFrame(IDXGIResource *resource, bool full, std::vector<Rect> &changed)
    {
        ComPtr<ID3D11Texture2D> texture;
        if (FAILED(resource->QueryInterface(__uuidof(ID3D11Texture2D), &texture)))
            return false;
        std::vector<Rect> rects;
        if (full)
            rects.push_back({0, 0, m_size.width, m_size.height});
        else
            collectChanges(rects);
        // The whole frame goes to the staging texture, even for small changes; the rectangles
        // limit only what is copied on to the mirror. Map then waits until the GPU has finished
        // this copy.
        m_context->CopyResource(m_staging.Get(), texture.Get());
        D3D11_MAPPED_SUBRESOURCE mapped{};
        if (FAILED(m_context->Map(m_staging.Get(), 0, D3D11_MAP_READ, 0, &mapped)))
            return false;
        const Rect screen{0, 0, m_size.width, m_size.height};
        for (const Rect &r : rects) {
            // Clipping keeps the row copies below inside the mirror and the mapped texture.
            const Rect rect = r.intersected(screen);
            if (rect.isEmpty())
                continue;
            // Row by row, because the mapped rows may be longer than the mirror's: RowPitch is
            // chosen by the driver, while the mirror's rows are exactly width * 4 bytes. For x 10,
            // y 2 on a 1920 wide screen the mirror offset is (2 * 1920 + 10) * 4 = 15400.
            for (int y = rect.y; y < rect.bottom(); ++y) {
                std::memcpy(m_mirror.data() + (static_cast<size_t>(y) * m_size.width + rect.x) * 4,
                            static_cast<const uint8_t *>(mapped.pData) + static_cast<size_t>(y) * mapped.RowPitch
                                + rect.x * 4,
                            static_cast<size_t>(rect.width) * 4);
            }
            changed.push_back(rect);
        }
        m_context->Unmap(m_staging.Get(), 0);
        return true;
    }

    // Moved areas count as changed at their destination; the encoder finds the rest.
    void collectChanges(std::vector<Rect> &rects)
    {
        UINT needed = 0;
        std::vector<uint8_t> buffer(64 * 1024);
        if (SUCCEEDED(m_duplication->GetFrameMoveRects(static_cast<UINT>(buffer.size()),
                                                       reinterpret_cast<DXGI_OUTDUPL_MOVE_RECT *>(buffer.data()),
                                                       &needed))) {
            auto *moves = reinterpret_cast<DXGI_OUTDUPL_MOVE_RECT *>(buffer.data());
            // On success the call reports bytes, not entries: a move is a POINT and a RECT, 24
            // bytes, so 48 bytes are two moves. The source point is not needed, since the pixels
            // are taken from the finished frame.
            for (UINT i = 0; i < needed / sizeof(DXGI_OUTDUPL_MOVE_RECT); ++i) {
                const RECT &d = moves[i].DestinationRect;
                rects.push_back(toRect(d));
            }
        } else {
            // The list could not be had, for instance because it did not fit the buffer; reporting
            // the whole screen misses nothing.
            rects.push_back({0, 0, m_size.width, m_size.height});
            return;
        }
        // The buffer can be reused because the moves have already been converted into rects. At 16
        // bytes each, it holds 4096 dirty rectangles.
        if (SUCCEEDED(m_duplication->GetFrameDirtyRects(static_cast<UINT>(buffer.size()),
                                                        reinterpret_cast<RECT *>(buffer.data()), &needed))) {
            auto *dirty = reinterpret_cast<RECT *>(buffer.data());
            for (UINT i = 0; i < needed / sizeof(RECT); ++i)
                rects.push_back(toRect(dirty[i]));
        } else {
            rects.push_back({0, 0, m_size.width, m_size.height});
        }
    }

    // Reads the whole screen into target, which must have room for width * height * 4 bytes. On
    // failure target is not written.
    bool readByGdi(uint8_t *target)
    {
        // The DC of the whole desktop, not of one screen, which is why BitBlt starts at m_origin.
        // CAPTUREBLT brings in layered windows as well.
        HDC screen = GetDC(nullptr);
        if (!screen)
            return false;
        // The bitmap is made on the first read and kept for later ones as long as the size
        // matches.
        bool ok = (m_gdi.width() == m_size.width && m_gdi.height() == m_size.height)
            || m_gdi.allocate(screen, m_size.width, m_size.height);
        ok = ok
            && BitBlt(m_gdi.dc(), 0, 0, m_size.width, m_size.height, screen, m_origin.x, m_origin.y,
                      SRCCOPY | CAPTUREBLT);
        ReleaseDC(nullptr, screen);
        if (ok)
            std::memcpy(target, m_gdi.bits(), static_cast<size_t>(m_size.width) * m_size.height * 4);
        return ok;
    }

    // Draws the cursor on black and on white: the difference gives its coverage, the black
    // drawing its premultiplied colour.
    bool renderCursor(HCURSOR handle)
    {
        ICONINFO icon{};
        if (!GetIconInfo(handle, &icon))
            return false;
        BITMAP bitmap{};
        GetObject(icon.hbmMask, sizeof(bitmap), &bitmap);
        const int width = bitmap.bmWidth;
        // A cursor without a colour bitmap stacks its two masks in one bitmap of double height: a
        // mask 64 rows high means a cursor of 32.
        const int height = icon.hbmColor ? bitmap.bmHeight : bitmap.bmHeight / 2;
        const int hotX = static_cast<int>(icon.xHotspot), hotY = static_cast<int>(icon.yHotspot);
        // GetIconInfo makes copies of the bitmaps that the caller must delete; the cursor handle
        // itself stays with its owner.
        if (icon.hbmColor)
            DeleteObject(icon.hbmColor);
        DeleteObject(icon.hbmMask);
        HDC screen = GetDC(nullptr);
        Dib black, white;
        bool ok = black.allocate(screen, width, height) && white.allocate(screen, width, height);
        ReleaseDC(nullptr, screen);
        if (!ok)
            return false;
        RECT all{0, 0, width, height};
        FillRect(black.dc(), &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        FillRect(white.dc(), &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        DrawIconEx(black.dc(), 0, 0, handle, width, height, 0, nullptr, DI_NORMAL);
        DrawIconEx(white.dc(), 0, 0, handle, width, height, 0, nullptr, DI_NORMAL);
        // Replaced only once both drawings exist, so an earlier failure keeps the previous shape
        // and its handle together.
        m_cursor = {};
        m_cursor.width = width;
        m_cursor.height = height;
        m_cursor.hotX = hotX;
        m_cursor.hotY = hotY;
        m_cursor.serial = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(handle));
        m_cursor.argb.resize(static_cast<size_t>(width) * height);
        for (size_t i = 0; i < m_cursor.argb.size(); ++i) {
            const uint8_t *b = black.bits() + i * 4;
            const uint8_t *w = white.bits() + i * 4;
            // An opaque pixel looks the same on both, difference 0, coverage 255; an untouched one
            // differs by 255, coverage 0. Half-transparent red gives (128, 0, 0) on black and
            // (255, 127, 127) on white: the largest difference is 127, so coverage is 128. A pixel
            // that inverts what is below it gives a negative difference, which the 0 in the list
            // turns into full coverage.
            const int coverage = 255 - std::min(255, std::max({w[0] - b[0], w[1] - b[1], w[2] - b[2], 0}));
            m_cursor.argb[i] = (uint32_t(coverage) << 24) | (uint32_t(b[2]) << 16) | (uint32_t(b[1]) << 8) | b[0];
        }
        // Set last, so that a shape that could not be drawn is tried again on the next cursor()
        // call.
        m_cursorHandle = handle;
        return true;
    }

    int m_screenIndex;
    POINT m_origin{};
    // Set once by locateOutput(); the mirror, the staging texture and the GDI bitmap are all sized
    // from it.
    Size m_size;
    ComPtr<IDXGIAdapter1> m_adapter;
    ComPtr<IDXGIOutput> m_output;
    ComPtr<ID3D11Device> m_device;
    ComPtr<ID3D11DeviceContext> m_context;
    ComPtr<IDXGIOutputDuplication> m_duplication;
    ComPtr<ID3D11Texture2D> m_staging;
    // Whether update() tries duplication at all; it stays true when a duplication is lost, which
    // is what lets the next update set up a new one.
    bool m_tracking = false;
    // While false, the next frame is waited for up to 100 ms and copied whole, since a list of
    // changes means nothing without a picture to apply it to.
    bool m_haveFrame = false;
    std::vector<uint8_t> m_mirror;
    std::vector<uint8_t> m_snapshot;
    Dib m_gdi;
    HCURSOR m_cursorHandle = nullptr;
    CursorImage m_cursor;
};

} // namespace

// Returns null when the index names no screen or the screen has no area, so a caller that gets an
// object can use it at once.
std::unique_ptr<ScreenCapture> ScreenCapture::open(int screenIndex)
{
    auto capture = std::make_unique<Win32ScreenCapture>(screenIndex);
    if (!capture->initialise())
        return nullptr;
    return capture;
}

} // namespace tarvo::capture
