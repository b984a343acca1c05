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

/* A result of tarvo_init: the configuration was accepted, but no display could be reached. */
#define TARVO_INIT_NO_DISPLAY (-2)

/* Connects to the local display (X11: the one named by DISPLAY). config is the JSON object
 * {"rendezvous_port": <int>, "relay_server_port": <int>}; anything else is refused.
 * Every part of a process that uses the core (two viewers, a viewer and a host) shares one
 * session, and each one's init is counted: the first creates the session, a later one keeps it
 * as it is, a running capture included, and only tries to reach a display if none was reached
 * before. Returns
 *   0                      the core is ready; this call counts one user;
 *   TARVO_INIT_NO_DISPLAY  the configuration was accepted but there is no display: this call
 *                          counts one user all the same (tarvo_decode_frame works), so that a
 *                          caller that always pairs init with shutdown stays balanced;
 *   -1                     the configuration was refused (or memory ran out): nothing counted,
 *                          nothing changed, and no tarvo_shutdown is owed. */
int32_t tarvo_init(const char *config);

/* Ends the use that one counted tarvo_init began. While other users remain nothing else changes,
 * their capture included; the last one releases everything init and capture acquired, the
 * decoder of tarvo_decode_frame too. Safe to call at any time: with no user left it does
 * nothing, but a call that no init of the caller's own counted ends another user's share. */
void tarvo_shutdown(void);

/* Starts screen capture. Needs init.
 *  display: index of the screen to capture (X11: the screen number of the display, 0 = the
 *           default and usually the only one).
 *  flags:   a combination of TARVO_CAPTURE_* bits; 0 draws the pointer into the picture.
 *           Unknown bits are refused.
 *  fps:     the highest frame rate, 1..240. Frames are due 1/fps apart, counted from the start
 *           of the call that delivered the previous one, so a call that takes most of the
 *           interval costs the next one nothing. A call up to a quarter interval early is
 *           served too (a caller's timer at the same rate that fires slightly early loses
 *           nothing) without moving the schedule, so no caller, however often it calls, gets
 *           more than fps frames a second; other early calls return 0. After a quiet period the
 *           first change is served at once. 0 means no limit.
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

/* Optional (a host resolves it if the library has it): how the frames of tarvo_capture_frame
 * are coded, from 1 (fewest bytes, for slow networks) through 2 (the default) and 3 (sharper
 * photographs) to 4 (lossless: every pixel exact, as far as a frame fits the cap it is given;
 * a viewer's decoder of this version reads such frames, an older one drops them). Kept across
 * capture restarts until tarvo_shutdown ends the session. A change makes the next frame a
 * keyframe. Needs init. Returns 0, or -1 for a level outside 1..4 (nothing changes then). */
int32_t tarvo_set_quality(int32_t level);

/* Optional (a host resolves it if the library has it): when tarvo_capture_frame is next worth
 * calling, so that a host captures within a millisecond or two of a change after a quiet period
 * instead of polling, while staying at most at the frame rate. Never blocks and asks the
 * display nothing. Returns
 *   0     call tarvo_capture_frame now: something changed (or a keyframe is due) and the frame
 *         rate allows a frame;
 *   N > 0 call tarvo_capture_frame in N milliseconds: a change waits for the frame rate, a
 *         failed read is retried, the pointer is due to be looked at (a pointer warped by a
 *         program is not reported, so it is checked every 100 ms while it is drawn), or parts
 *         sent at reduced resolution while they moved are to be sent again in full once the
 *         screen has been still for a moment;
 *   -1    nothing is known to have changed (or capture is not running): wait until *wakeFd
 *         becomes readable, then call this again; when *wakeFd is -1 there is nothing to wait
 *         on, so poll tarvo_capture_frame at the frame rate as before.
 * wakeFd may be null. The descriptor belongs to the core: only wait on it (poll, select, a
 * socket notifier for reading), never read, write or close it. It stays the same while capture
 * runs; after tarvo_capture_start or tarvo_capture_stop ask again. It may wake the caller for
 * nothing now and then; this call then returns -1 again and the wait goes on.
 * The loop of a host: after every tarvo_capture_frame, and whenever *wakeFd is readable or a
 * timer set from N fires, call this and act on the result. A change can also arrive while a
 * frame is being captured, so only a -1 from this call, never the end of a capture, means
 * "wait for the descriptor". */
int32_t tarvo_capture_due(int32_t *wakeFd);

/* Optional (a host resolves all three if the library has them): the pointer apart from the
 * picture, for a host whose viewers draw it themselves where their own pointer is.
 *
 * Whether the running capture draws the pointer into the picture (1) or leaves it out (0), from
 * the next frame on; that frame carries the pointer's area, so a viewer's picture never keeps
 * a stale pointer. Once called, the pointer is looked at while capture runs, drawn or not
 * (tarvo_capture_due then counts its moves as worth a call); tarvo_capture_start sets the
 * drawing again from its flags. Needs capture. Returns 0, or -1 (drawn not 0 or 1, no capture). */
int32_t tarvo_set_pointer_drawn(int32_t drawn);

/* Where the pointer was when the last tarvo_capture_frame looked: its hotspot, in pixels of the
 * picture (of a scaled-down stream too), and the serial of its shape, which changes whenever the
 * shape does. A call of tarvo_capture_frame that returns 0 has looked as well. Returns 0, or -1
 * when no pointer is known (no capture, not looked at yet, or it cannot be read). */
int32_t tarvo_pointer_position(int32_t *x, int32_t *y, uint32_t *serial);

/* The pointer's shape as last looked at: width x height pixels of premultiplied R,G,B,A, rows
 * without gaps, in the screen's pixels (unscaled, as tarvo_capture_frame draws it), the hotspot
 * within it and its serial. Returns 0, or -1 when none is known or cap is below
 * width x height x 4 (nothing is written then). */
int32_t tarvo_pointer_shape(uint8_t *rgba, int32_t cap, int32_t *width, int32_t *height, int32_t *hotX, int32_t *hotY,
                            uint32_t *serial);

/* A JPEG of the whole screen at the given quality (1..100), scaled so that its longer side is
 * at most 800 pixels. Needs init, not capture. Returns its length (1..cap) or -1. */
int32_t tarvo_capture_jpeg(uint8_t *buf, int32_t cap, int32_t quality);

/* Decodes one frame of a peer's tarvo_capture_frame into out as R,G,B,A rows without gaps and
 * sets *width and *height. Returns 0 on success; anything else means the frame was dropped
 * (malformed, too large for outCap, or a delta that does not follow the last decoded frame).
 * Needs an init whose configuration was accepted; a display is not needed, so a viewer can
 * decode even when that init failed for want of one. This decoder is shared by every user of
 * the session and holds one stream's picture: a caller that may decode beside another uses a
 * decoder of its own (tarvo_decoder_create) instead. */
int32_t tarvo_decode_frame(const uint8_t *data, int32_t len, uint8_t *out, int32_t outCap, int32_t *width,
                           int32_t *height);

/* Optional (a viewer resolves all three if the library has them): decoders of one's own, each
 * holding the picture of one stream, independent of every other decoder and of tarvo_init and
 * tarvo_shutdown. Calls on different decoders may run at the same time on different threads;
 * calls on one decoder are taken one at a time. */
typedef struct tarvo_decoder tarvo_decoder;

/* A new decoder holding no picture, so it accepts a keyframe first. Needs no init. Returns null
 * only when memory runs out. */
tarvo_decoder *tarvo_decoder_create(void);

/* As tarvo_decode_frame, on this decoder's own picture: 0 on success, anything else means the
 * frame was dropped (a null decoder drops every frame). Needs no init. */
int32_t tarvo_decoder_decode(tarvo_decoder *decoder, const uint8_t *data, int32_t len, uint8_t *out, int32_t outCap,
                             int32_t *width, int32_t *height);

/* Optional (a viewer resolves it beside the three above): as tarvo_decoder_decode, but out is
 * taken to hold the picture the last successful call on this decoder delivered, and only what
 * the frame changed is written into it; a caller that keeps its picture from frame to frame so
 * copies a few rows for a typed key instead of the whole screen. areas receives the changed
 * areas as (x, y, width, height) quadruples, at most maxAreas of them, and *areaCount their
 * number. The whole picture is written and given as one area after a keyframe, a scroll, a
 * change of size, and when more than maxAreas areas changed; maxAreas 0 writes the whole
 * picture and gives no area (for a caller whose picture is new). The same frames are accepted
 * and refused as by tarvo_decoder_decode; a refused frame leaves out as it was. */
int32_t tarvo_decoder_decode_changes(tarvo_decoder *decoder, const uint8_t *data, int32_t len, uint8_t *out,
                                     int32_t outCap, int32_t *width, int32_t *height, int32_t *areas,
                                     int32_t maxAreas, int32_t *areaCount);

/* Releases a decoder of tarvo_decoder_create; null is ignored. No call may be using it at the
 * time, and it is not to be used afterwards. */
void tarvo_decoder_destroy(tarvo_decoder *decoder);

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
