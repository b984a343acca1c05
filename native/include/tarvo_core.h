/* The native core's C interface: screen capture, frame encoding and decoding, the JPEG preview
 * and input injection. Every buffer belongs to the caller and is only used during the call.
 * Status results: 0 means success. Length results: 1..cap bytes written, below 1 means nothing.
 * No call keeps a pointer it was given, and none crashes on null or negative arguments. */
#ifndef TARVO_CORE_H
#define TARVO_CORE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Flags of tarvo_capture_start. */
#define TARVO_CAPTURE_HIDE_POINTER 0x1 /* leave the mouse pointer out of the picture */

/* Connects to the local display (X11: the one named by DISPLAY). config is the JSON object
 * {"rendezvous_port": <int>, "relay_server_port": <int>}; anything else is refused.
 * Returns 0 when the core is ready. Calling it again re-initialises from scratch. */
int32_t tarvo_init(const char *config);

/* Releases everything init and capture acquired. Safe to call at any time, any number of times. */
void tarvo_shutdown(void);

/* Starts screen capture. Needs init.
 *  display: index of the screen to capture (X11: the screen number of the display, 0 = the
 *           default and usually the only one).
 *  flags:   a combination of TARVO_CAPTURE_* bits; 0 draws the pointer into the picture.
 *           Unknown bits are refused.
 *  fps:     the highest frame rate tarvo_capture_frame will deliver, 1..240; calls that come
 *           sooner than 1/fps after the last delivered frame return 0. 0 means no limit.
 * Returns 0 when capture works; the next frame is a keyframe. Restarting is allowed. */
int32_t tarvo_capture_start(int32_t display, int32_t flags, int32_t fps);

/* Stops capture. Safe when capture was never started or start failed. */
void tarvo_capture_stop(void);

/* Writes the next encoded frame into buf: a keyframe first after start and after
 * tarvo_request_keyframe, otherwise the changes since the last frame. Returns its length
 * (1..cap), 0 when nothing changed, or -1 on failure (capture not started, cap too small;
 * the next frame is then a keyframe). Screens above 2,097,152 pixels are scaled down. */
int32_t tarvo_capture_frame(uint8_t *buf, int32_t cap);

/* Makes the next frame of tarvo_capture_frame a keyframe. Returns 0. */
int32_t tarvo_request_keyframe(void);

/* A JPEG of the whole screen at the given quality (1..100), scaled so that its longer side is
 * at most 800 pixels. Needs init, not capture. Returns its length (1..cap) or -1. */
int32_t tarvo_capture_jpeg(uint8_t *buf, int32_t cap, int32_t quality);

/* Decodes one frame of a peer's tarvo_capture_frame into out as R,G,B,A rows without gaps and
 * sets *width and *height. Returns 0 on success; anything else means the frame was dropped
 * (malformed, too large for outCap, or a delta that does not follow the last decoded frame).
 * Needs init. */
int32_t tarvo_decode_frame(const uint8_t *data, int32_t len, uint8_t *out,
                           int32_t outCap, int32_t *width, int32_t *height);

/* Applies one input event (the JSON text of a mouse or key event) to this machine.
 * Returns 0 when it was applied; malformed or unknown events are ignored with -1. Needs init. */
int32_t tarvo_send_input(const char *event);

/* Not provided by this core: they always return -1. */
int32_t tarvo_connect(const char *host, int32_t port);
int32_t tarvo_send(const uint8_t *data, int32_t len);
int32_t tarvo_recv(uint8_t *buf, int32_t cap);

#ifdef __cplusplus
}
#endif

#endif
