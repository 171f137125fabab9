/*
 * vlnet.h - public interface of the VLNetClientPlugins client library.
 *
 * A host calls VLNET_Startup once, then creates one client per live stream
 * (VLNET_ClientStart, VLNET_ClientStart_Trans) or per recorded file
 * (VLNET_OpenFile), drives it through the per-client exports, stops it with
 * VLNET_ClientStop / VLNET_CloseFile and finally calls VLNET_Cleanup.
 *
 * Results are 32-bit integers, 1 for success and 0 for failure unless an
 * export says otherwise; every per-client export returns 0 for a null handle.
 * A handle that names no live client (one already stopped or closed, or one the
 * library never handed out) is answered exactly as a null handle is.
 * The parameter blocks keep one byte layout on every platform; window handles
 * are 32-bit values (X11 window ids here, HWND values on 32-bit Windows).
 *
 * This header compiles as C99 and as C++.
 */
#ifndef VLNET_H
#define VLNET_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define VLNET_CALL __stdcall
#else
#define VLNET_CALL
#endif

#if defined(_WIN32)
#if defined(VLNET_BUILDING_LIBRARY)
#define VLNET_API /* the library's module-definition file is its export table */
#else
#define VLNET_API __declspec(dllimport)
#endif
#else
#define VLNET_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Version ---------------------------------------------------------- */

/* The interface this header declares. The major number is the shared
 * library's SONAME version: it changes only when a host built against an older
 * header could break. VLNET_GetVersion tells what the loaded library is. */
#define VLNET_VERSION_MAJOR 1
#define VLNET_VERSION_MINOR 0
#define VLNET_VERSION_PATCH 0
#define VLNET_VERSION \
    ((VLNET_VERSION_MAJOR << 16) | (VLNET_VERSION_MINOR << 8) | VLNET_VERSION_PATCH)

/* ---- Basic types ------------------------------------------------------ */

/* A window: an X11 window id (XID) here, an HWND on 32-bit Windows. */
typedef uint32_t VLNET_WND;

/* A client handle: a number the library hands out, never the same twice and
 * never an address. Opaque: pass it back, never look through it (the
 * structure is never defined). */
typedef struct ClientContext ClientContext;
typedef ClientContext *VLNET_HANDLE;

/* ---- Constants -------------------------------------------------------- */

/* ClientParams.transport */
#define VLNET_TRANSPORT_RTSP_UDP 0 /* RTSP, RTP over UDP */
#define VLNET_TRANSPORT_RTSP_TCP 1 /* RTSP, RTP interleaved on the RTSP connection */
#define VLNET_TRANSPORT_UDP 2      /* the device's proprietary UDP stream */

/* Video codecs, as RTP payload types */
#define VLNET_VIDEO_MJPEG 26
#define VLNET_VIDEO_H264 96
#define VLNET_VIDEO_MPEG4 99
#define VLNET_VIDEO_H265 98 /* standard servers only; no RTP payload type of its own */
#define VLNET_VIDEO_NONE 0  /* the stream has no video track */
#define VLNET_VIDEO_UNKNOWN 255 /* a video codec the library does not know */

/* Audio codecs */
#define VLNET_AUDIO_G711A 1
#define VLNET_AUDIO_G711U 2
#define VLNET_AUDIO_G726_16 4
#define VLNET_AUDIO_G726_24 5
#define VLNET_AUDIO_G726_32 6
#define VLNET_AUDIO_G726_40 7

/* Client state (VLNET_GetClientState) */
#define VLNET_STATE_RUNNING 0
#define VLNET_STATE_CONNECTING 1
#define VLNET_STATE_LOST 3
#define VLNET_STATE_WAITING 4
#define VLNET_STATE_GAVE_UP 5
#define VLNET_STATE_NO_CLIENT 65535 /* answer for a null handle */

/* Notification codes (first argument after the handle) and their values */
#define VLNET_NOTIFY_LINK 1
#define VLNET_LINK_RUNNING 0
#define VLNET_LINK_CONNECTING 1
#define VLNET_LINK_LOST 3
#define VLNET_LINK_WAITING 4
#define VLNET_LINK_GAVE_UP 5
#define VLNET_LINK_AUTH_REFUSED 6
#define VLNET_LINK_RELAY_QUERY_FAILED 7
#define VLNET_LINK_RELAY_CHANNEL_ZERO 8

#define VLNET_NOTIFY_MOTION 2 /* value: mask of the alarmed regions */
#define VLNET_NOTIFY_ALARM 4  /* value: the device's alarm value */

#define VLNET_NOTIFY_RECORD 6
#define VLNET_RECORD_STARTED 0        /* normal recording: header written */
#define VLNET_RECORD_STOPPED 1        /* normal recording closed */
#define VLNET_ALARM_RECORD_STARTED 2  /* alarm recording: header written */
#define VLNET_ALARM_RECORD_STOPPED 3  /* alarm recording closed */
#define VLNET_RECORD_ENDED 4          /* normal recording ended by the library */
#define VLNET_ALARM_RECORD_ENDED 5    /* alarm recording ended by its time limit */
/* A file before a switch (VLNET_ClientSwitchRecord) is complete and closed; the recording goes
 * on in the next, whose header brings VLNET_RECORD_STARTED. */
#define VLNET_RECORD_SEGMENT_CLOSED 6
#define VLNET_ALARM_RECORD_SEGMENT_CLOSED 7

#define VLNET_NOTIFY_END_OF_FILE 7 /* callback only, value 0 */

/* The stream's video cannot be shown (standard servers); its sound still plays. The reason is
 * also the client's failure (VLNET_GetClientFailure). */
#define VLNET_NOTIFY_VIDEO 8
#define VLNET_VIDEO_ABSENT 1      /* the stream has no video track */
#define VLNET_VIDEO_UNDECODABLE 2 /* no decoder here for the stream's video codec */
#define VLNET_VIDEO_DECODER_LOST 3 /* the decoder failed and could not be made again: the
                                      video stops, the sound goes on */

/* Why a client failed (VLNET_GetClientFailure) */
#define VLNET_FAILURE_NONE 0
#define VLNET_FAILURE_ADDRESS 1       /* the address is malformed or its host name does not resolve */
#define VLNET_FAILURE_REFUSED 2       /* the connection was refused */
#define VLNET_FAILURE_TIMEOUT 3       /* no connection or no answer in time */
#define VLNET_FAILURE_CLOSED 4        /* the server closed the connection */
#define VLNET_FAILURE_NOT_RTSP 5      /* the answer is not RTSP (an HTTP server, say) */
#define VLNET_FAILURE_STATUS 6        /* a request was answered with an error status */
#define VLNET_FAILURE_CREDENTIALS 7   /* the credentials were refused */
#define VLNET_FAILURE_NO_VIDEO 8      /* the stream has no video track */
#define VLNET_FAILURE_UNDECODABLE 9   /* the stream's video codec cannot be decoded here */
#define VLNET_FAILURE_STREAM_LOST 10  /* the stream stopped arriving */
#define VLNET_FAILURE_UNREACHABLE 11  /* no route to the host, or another failed connect */
#define VLNET_FAILURE_LOCAL 12        /* a socket or port of this computer could not be had */
#define VLNET_FAILURE_RELAY 13        /* the relay server gave no channel for the device */
#define VLNET_FAILURE_TRANSPORT 14    /* the server does not offer the transport asked for (461) */

/* Name of the X11 atom of notification ClientMessages. The message carries
 * format 32 with l[0] = notifyMsg, l[1] = code, l[2] = value. */
#define VLNET_NOTIFY_ATOM "VLNET_NOTIFY"

/* Playback state of a file client */
#define VLNET_PLAY 0
#define VLNET_PAUSE 1
#define VLNET_STEP 2

/* ---- Callbacks -------------------------------------------------------- */

/* Callbacks run on the library's own threads and must not block long. From a
 * callback a host may call the per-client exports, VLNET_ClientStop and
 * VLNET_CloseFile included, also on the client that called back: the handle is
 * dead as soon as the stop returns, and the client's threads end and its record
 * is freed once the callback has returned. VLNET_ClientStopView called there
 * does not wait for the picture being drawn. A callback must not call
 * VLNET_Startup or VLNET_Cleanup, and the draw callback must not call
 * VLNET_ClientSetWnd, VLNET_ClientRefreshWnd or VLNET_VideoEnhanceMode (the
 * window is busy with the picture it draws on). */

/* Notification callback. */
typedef void(VLNET_CALL *VLNET_NotifyCallback)(VLNET_HANDLE client, int32_t code, int32_t value,
                                               uint32_t userData);

/* Draw callback for the on-screen layer: dc is the drawing context on the picture
 * about to be shown (a cairo_t * on Linux, the HDC of a memory DC on Windows);
 * userData is the client's handle again. The result is ignored. */
typedef int32_t(VLNET_CALL *VLNET_DrawCallback)(VLNET_HANDLE client, void *dc, void *userData);

/* A frame a live client has received (VLNET_SetFrameCallback). */
#define VLNET_FRAME_VIDEO 0
#define VLNET_FRAME_SOUND 1
typedef struct VLNET_FRAME {
    uint32_t size;      /* sizeof(VLNET_FRAME) as the library knows it; fields are added at the end */
    int32_t kind;       /* VLNET_FRAME_VIDEO or VLNET_FRAME_SOUND */
    /* Video: the stream's codec as ClientStreamInfo names it (26 Motion JPEG, 96 H.264, 98 H.265,
     * 99 MPEG-4 Part 2), the whole access unit as received, not decoded: H.264 and H.265 with
     * start codes, a key point's parameter sets in front of it. Sound: 0, 16-bit PCM of the host's
     * byte order, one channel, decoded from the stream's G.711 or G.726. */
    int32_t codec;
    int32_t keyPoint;   /* video: 1 where a decoder may start; sound: 1 */
    int32_t width;      /* video: the stream's picture size as known, 0 before it is */
    int32_t height;
    int32_t sampleRate; /* sound: 8000; video: 0 */
    int32_t length;     /* bytes at `data` */
    /* The stream's own time in microseconds, counted from the first frame of its kind since the
     * callback was set (RTP time stamps; the proprietary UDP stream has none, so its arrival);
     * a file client's: from the recording's start, its sound at the time of its picture. */
    int64_t timeUs;
    /* When the frame's last piece arrived: the monotonic clock's milliseconds (C++'s
     * std::chrono::steady_clock), cut to 32 bits, so a host's own reading less this is its age. */
    uint32_t arrivalMs;
    uint32_t reserved;  /* 0 */
    const uint8_t *data; /* valid during the call only */
} VLNET_FRAME;

/* Frame callback: runs on the client's receiving thread as each frame is completed; a client's
 * calls never overlap. */
typedef void(VLNET_CALL *VLNET_FrameCallback)(VLNET_HANDLE client, const VLNET_FRAME *frame,
                                              void *userData);

/* Stored by VLNET_SetAVCallback and never called by the library. */
typedef void(VLNET_CALL *VLNET_AVCallback)(void);

/* ---- Interface blocks ------------------------------------------------- */

/* Parameters of a live client: exactly 300 bytes, copied into the client. */
typedef struct ClientParams {
    int16_t transport;    /* VLNET_TRANSPORT_* */
    int16_t viewOn;       /* 1 = decode and show video */
    int32_t channel;      /* channel on the device */
    VLNET_WND videoWnd;   /* window showing the video */
    VLNET_WND notifyWnd;  /* window receiving notifications; 0 = none */
    uint32_t notifyMsg;   /* message number of every notification */
    uint8_t enhanceMode;  /* video enhance mode */
    uint8_t reserved[15]; /* not read by the library */
    uint32_t userData;    /* handed back to the notification callback */
    char address[161];    /* "host" or "host:port" */
    char userName[33];    /* RTSP Digest user */
    char password[66];    /* RTSP Digest password */
} ClientParams;

/* Stream description filled by VLNET_GetClientParam: 12 bytes. */
typedef struct ClientStreamInfo {
    uint16_t streamWidth;
    uint16_t streamHeight;
    uint16_t frameRate;
    uint8_t videoCodec;
    uint8_t audioCodec;
    uint32_t bitRate;
} ClientStreamInfo;

/* One motion-detection region on the device's 704 x 576 grid. */
typedef struct MdRegion {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} MdRegion;

/* Motion-detection settings: 272 bytes. */
typedef struct MdInfo {
    uint8_t enable[16]; /* nonzero = region active */
    MdRegion regions[16];
} MdInfo;

/* What a client has measured (VLNET_GetClientStats). The caller sets `size` to the size of its
 * block; the library fills the fields that fit in it, so the block may grow at its end. Counts
 * start at 0 when the client is made. */
typedef struct VLNET_CLIENT_STATS {
    uint32_t size;            /* set by the caller: sizeof(VLNET_CLIENT_STATS) */
    uint32_t reserved;        /* 0 */
    uint64_t picturesDecoded; /* pictures out of the decoder */
    uint64_t picturesShown;   /* pictures handed to the window while the view was on */
    uint64_t framesDropped;   /* frames lost to a full queue or too large for the decoder */
    uint64_t packetsReceived; /* RTP packets from the device, video and audio */
    uint64_t packetsLost;     /* video sequence numbers given up for lost */
    uint64_t bytesReceived;   /* bytes of those packets, RTP headers included */
    uint64_t bytesRecorded;   /* bytes written into record files */
    uint64_t soundBytesPlayed; /* PCM bytes handed to the sound device */
    /* The current talk conversation (VLNET_ClientStartTalk), 0 without one: */
    uint64_t talkConnected;      /* 1 while connected to the device */
    uint64_t talkPacketsSent;    /* voice packets sent to the device */
    uint64_t talkFramesReceived; /* voice frames received from it */
    /* The size of the last decoded picture: the stream's own size, 0 before the first. */
    int32_t pictureWidth;
    int32_t pictureHeight;
    /* 1 once the sound device could not be opened, or was lost: the client plays no sound
     * ($VLNET_AUDIO_DEVICE names the device, else the system's default). */
    int32_t soundDeviceFailed;
    int32_t reserved2; /* 0 */
} VLNET_CLIENT_STATS;

/* ---- Exports ---------------------------------------------------------- */

/* Library */
VLNET_API int32_t VLNET_CALL VLNET_Startup(int32_t a, int32_t b, VLNET_NotifyCallback callback,
                                           int32_t d);
/* Also waits until the clients stopped from callbacks have ended. */
VLNET_API int32_t VLNET_CALL VLNET_Cleanup(void);
VLNET_API int32_t VLNET_CALL VLNET_SetWaitTime(int32_t connectSec, int32_t retries,
                                               int32_t intervalSec);
VLNET_API int32_t VLNET_Log(const char *format, ...);
VLNET_API VLNET_AVCallback VLNET_CALL VLNET_SetAVCallback(VLNET_AVCallback callback);
VLNET_API VLNET_DrawCallback VLNET_CALL VLNET_SetDrawCallback(VLNET_DrawCallback callback);
/* Extension: the loaded library's version, packed as VLNET_VERSION packs the header's. A host
 * checks (VLNET_GetVersion() >> 16) == VLNET_VERSION_MAJOR. Any thread, before VLNET_Startup
 * too. */
VLNET_API int32_t VLNET_CALL VLNET_GetVersion(void);

/* Client lifecycle and state */
VLNET_API VLNET_HANDLE VLNET_CALL VLNET_ClientStart(const ClientParams *params);
VLNET_API VLNET_HANDLE VLNET_CALL VLNET_ClientStart_Trans(const ClientParams *params,
                                                          const char *targetHost,
                                                          int32_t targetPort,
                                                          int32_t targetChannel,
                                                          const char *targetUser,
                                                          const char *targetPassword,
                                                          int32_t relayMode);
VLNET_API int32_t VLNET_CALL VLNET_ClientStop(VLNET_HANDLE client);
VLNET_API VLNET_HANDLE VLNET_CALL VLNET_OpenFile(const char *path, VLNET_WND videoWnd,
                                                 int32_t startPaused);
VLNET_API int32_t VLNET_CALL VLNET_CloseFile(VLNET_HANDLE client);
VLNET_API int32_t VLNET_CALL VLNET_GetClientState(VLNET_HANDLE client);
VLNET_API int32_t VLNET_CALL VLNET_GetClientParam(VLNET_HANDLE client, ClientStreamInfo *info);
VLNET_API int32_t VLNET_CALL VLNET_GetBitStreamInfo(VLNET_HANDLE client, int32_t *bitRateKbps,
                                                    int32_t *decodeRateX100);
/* Extension: the client's statistics. 1, or 0 for a null handle or block, or a `size` smaller
 * than the first figure's end. */
VLNET_API int32_t VLNET_CALL VLNET_GetClientStats(VLNET_HANDLE client, VLNET_CLIENT_STATS *stats);
/* Extension: why the client's last attempt failed. Returns a VLNET_FAILURE_ code and writes a
 * short text ("connection refused", "DESCRIBE answered 404 Not Found", ...) into `text`,
 * terminated and cut to `size` - 1 characters (nothing is written for a null `text` or a `size`
 * of 0 or less). The failure stays until an attempt succeeds (VLNET_FAILURE_NONE, ""); the
 * display may set VLNET_FAILURE_NO_VIDEO or VLNET_FAILURE_UNDECODABLE while the sound plays.
 * -1 for a null handle. */
VLNET_API int32_t VLNET_CALL VLNET_GetClientFailure(VLNET_HANDLE client, char *text,
                                                    int32_t size);
/* Extension: hands the host each frame the live client receives, as it is completed, whether the
 * view is on or off: the video coded as it came, the sound decoded (VLNET_FRAME). A file client
 * hands over each video frame as it plays it, just before it is shown, so pause, step, speed and
 * seek apply; its time is the frame's place in the recording. It hands over the recording's
 * sound too, decoded as a live client's (VLNET_FRAME_SOUND: a host that takes only video passes
 * it over by its kind), each voice record just before the picture recorded before it and at that
 * picture's time, whether the client's own sound is on or off: none while paused or stepping or
 * at a speed other than normal (sound played faster or slower is no use; it resumes with the
 * next record at normal speed), and after a seek from the new place on. A recording without
 * pictures hands over its sound as it plays it. A null `callback` ends it. Called
 * from a host's thread, it returns once a call in progress has ended, so the old `userData` may
 * be freed then; called from a callback it does not wait. 1, or 0 for a null handle or a device
 * client. */
VLNET_API int32_t VLNET_CALL VLNET_SetFrameCallback(VLNET_HANDLE client,
                                                    VLNET_FrameCallback callback, void *userData);
/* Extension: a client for a device's commands (motion detection, alarm stop, video parameters,
 * pan/tilt/zoom) without a stream: no RTSP session, no display, no sound. With `events` nonzero
 * it also logs in to the device's event channel (session "0"), whose motion and alarm events
 * reach the host as a live client's do; VLNET_GetClientState is then 0 while the channel runs
 * and 3 once the device closed it. Null when the address does not fit or the login fails.
 * VLNET_ClientStop ends it. */
VLNET_API VLNET_HANDLE VLNET_CALL VLNET_ClientOpenDevice(const ClientParams *params,
                                                        int32_t events);

/* View, display and audio */
VLNET_API int32_t VLNET_CALL VLNET_ClientStartView(VLNET_HANDLE client);
VLNET_API int32_t VLNET_CALL VLNET_ClientStopView(VLNET_HANDLE client);
VLNET_API int32_t VLNET_CALL VLNET_ClientSetWnd(VLNET_HANDLE client, VLNET_WND videoWnd);
VLNET_API int32_t VLNET_CALL VLNET_ClientRefreshWnd(VLNET_HANDLE client);
VLNET_API int32_t VLNET_CALL VLNET_ClientShowcallback(int32_t a, int32_t b, int32_t c);
VLNET_API VLNET_HANDLE VLNET_CALL VLNET_ClientVerticalFlip(VLNET_HANDLE client, int32_t flag);
VLNET_API VLNET_HANDLE VLNET_CALL VLNET_ClientRotate180(VLNET_HANDLE client, int32_t flag);
/* Stored only: on X11, tear-free presentation is the compositor's, so the value changes nothing. */
VLNET_API VLNET_HANDLE VLNET_CALL VLNET_SetVertBlank(VLNET_HANDLE client, int32_t value);
VLNET_API VLNET_HANDLE VLNET_CALL VLNET_SetRestoreFrame(VLNET_HANDLE client, int32_t value);
/* Extension: low delay for a live client (`on` nonzero), for watching to act (steering the
 * camera, opening a door). Each picture is shown as soon as it is decoded while at most one frame
 * waits behind it; a burst queued after a stall is shown at twice the stream's rate until one
 * is left, so no picture is dropped. A rebuffering level (VLNET_SetRestoreFrame) still applies:
 * up to that many waiting frames are shown at the stream's rate. Off (the default): the usual
 * live pacing. It may be switched while playing; file clients are not affected. 1, or 0 for a
 * null handle. */
VLNET_API int32_t VLNET_CALL VLNET_SetLowDelay(VLNET_HANDLE client, int32_t on);
/* 1 prefers the RGB path; any other mode uses XVideo's YV12 path where the server offers it. */
VLNET_API void VLNET_CALL VLNET_VideoEnhanceMode(VLNET_HANDLE client, int32_t mode);
VLNET_API int32_t VLNET_CALL VLNET_ClientShowMDRegion(VLNET_HANDLE client, int32_t flags);
VLNET_API int32_t VLNET_CALL VLNET_ClientCapturePicture(VLNET_HANDLE client, const char *path);
VLNET_API int32_t VLNET_CALL VLNET_ClientPlayAudio(VLNET_HANDLE client);
VLNET_API int32_t VLNET_CALL VLNET_ClientStopAudio(VLNET_HANDLE client);

/* Recording */
/* The file's header and first frame come with the stream's next key frame. The client's first
 * recording, asked before its stream runs or within 3 s of the stream's first key frame, begins
 * at that key frame instead (the library holds the stream's beginning until then, at most
 * 4 MiB): its header is written at once, so a host that starts recording as it starts the client
 * loses none of the stream to the time its own call took. */
VLNET_API int32_t VLNET_CALL VLNET_ClientStartRecord(VLNET_HANDLE client, const char *path,
                                                     int32_t seconds);
VLNET_API int32_t VLNET_CALL VLNET_ClientStopRecord(VLNET_HANDLE client);
VLNET_API int32_t VLNET_CALL VLNET_ClientStartAlarmRecord(VLNET_HANDLE client, const char *path,
                                                          uint32_t seconds);
VLNET_API int32_t VLNET_CALL VLNET_ClientStopAlarmRecord(VLNET_HANDLE client);
/* Extension: the normal recording goes on in the file at `path` from the stream's next key frame
 * (a stream without video: its next index record, a second on): the current file takes every
 * frame and voice frame before it, then its index, and is closed, VLNET_RECORD_SEGMENT_CLOSED
 * once it is complete; the new file begins with the stream's header and that key frame, so that
 * no frame is lost or doubled across any number of switches. The recording's time limit still
 * counts from its start. Asked again before it is made, a switch only takes the newer path. If
 * the new file cannot be made, the recording ends there (VLNET_RECORD_STOPPED, then
 * VLNET_RECORD_ENDED). 1, or 0 for a null handle, a client that is not recording, or a path
 * that is empty or longer than the record paths the library takes. */
VLNET_API int32_t VLNET_CALL VLNET_ClientSwitchRecord(VLNET_HANDLE client, const char *path);
/* Extension: the live client keeps the last `seconds` of its stream in memory (at most 60; 0
 * ends it and frees what is kept), from the key frame that is at least that old, at most 32 MiB
 * (whole key-frame intervals go first beyond that); an alarm recording started while it does
 * begins with what is kept, so it holds the event's lead-up from a key frame, every frame and
 * voice frame once, with their own times. Streams without video keep nothing. 1, or 0 for a
 * null handle, a client without a stream, or more than 60 seconds. */
VLNET_API int32_t VLNET_CALL VLNET_ClientSetPreRoll(VLNET_HANDLE client, uint32_t seconds);
VLNET_API int32_t VLNET_CALL VLNET_ClientStartAlarmOut(VLNET_HANDLE client);
VLNET_API int32_t VLNET_CALL VLNET_ClientStopAlarmOut(VLNET_HANDLE client);

/* Device control */
VLNET_API int32_t VLNET_CALL VLNET_ClientPTZCtrl(VLNET_HANDLE client, int32_t command,
                                                 int32_t parameter);
VLNET_API int32_t VLNET_CALL VLNET_ClientGetMDInfo(VLNET_HANDLE client, MdInfo *info);
VLNET_API int32_t VLNET_CALL VLNET_ClientSaveMDInfo(VLNET_HANDLE client, const MdInfo *info);
VLNET_API int32_t VLNET_CALL VLNET_ClientStartMD(VLNET_HANDLE client);
VLNET_API int32_t VLNET_CALL VLNET_ClientStopMD(VLNET_HANDLE client);
VLNET_API int32_t VLNET_CALL VLNET_ClientStopAlarm(VLNET_HANDLE client, int32_t alarm);
VLNET_API int32_t VLNET_CALL VLNET_ClientSetVideoParam(VLNET_HANDLE client, int32_t a, int32_t b,
                                                       int32_t c, int32_t mode);
VLNET_API int32_t VLNET_CALL VLNET_ClientGetVideoParam(VLNET_HANDLE client, uint8_t *a,
                                                       uint8_t *b, uint8_t *c);
VLNET_API int32_t VLNET_CALL VLNET_QueryServerChannel(const char *serverHost, int32_t serverPort,
                                                      const char *targetHost, int32_t targetPort,
                                                      int32_t targetChannel, const char *user,
                                                      const char *password);
VLNET_API int32_t VLNET_CALL VLNET_ClientStartTalk(VLNET_HANDLE client);
VLNET_API void VLNET_CALL VLNET_ClientStopTalk(VLNET_HANDLE client);
/* Extension: talk with the host's voice in place of the capture device: a conversation as
 * VLNET_ClientStartTalk makes it (one the client has is ended first; the same codec, the same
 * retries every 10 s; VLNET_ClientStopTalk and the client's stop end it), whose voice is the
 * PCM the host hands to VLNET_ClientPutTalkPcm. No capture device is opened. 1, or 0 for a null
 * handle, a file client, a client of the proprietary UDP stream (transport 2) or a thread that
 * cannot start. */
VLNET_API int32_t VLNET_CALL VLNET_ClientStartHostTalk(VLNET_HANDLE client);
/* Extension: `samples` samples of 16-bit mono PCM at `rate` Hz (8000 to 48000) for the talk
 * started with VLNET_ClientStartHostTalk, from any thread. They are resampled to 8 kHz, cut
 * into 20 ms frames, coded with the conversation's codec and sent at the pace of real time; a
 * piece that does not fill a frame waits for the next call. At most one second waits: handed
 * over faster than real time, or while the device is not reached yet, the oldest frames are
 * dropped for the newest, so the device hears the last second said. A change of rate starts the
 * resampling anew. 1 (also for 0 samples), or 0 for a null handle, a client without such a
 * talk, a null `pcm` with samples, a negative `samples` or more than `rate` of them (over a
 * second in one call), or a `rate` out of range; nothing is taken then. */
VLNET_API int32_t VLNET_CALL VLNET_ClientPutTalkPcm(VLNET_HANDLE client, const int16_t *pcm,
                                                    int32_t samples, int32_t rate);

/* File playback */
VLNET_API int32_t VLNET_CALL VLNET_ReplayPause(VLNET_HANDLE client);
VLNET_API int32_t VLNET_CALL VLNET_ReplayContinue(VLNET_HANDLE client);
VLNET_API int32_t VLNET_CALL VLNET_ReplayStepByStep(VLNET_HANDLE client);
VLNET_API int32_t VLNET_CALL VLNET_SpeedFast(VLNET_HANDLE client);
VLNET_API int32_t VLNET_CALL VLNET_SpeedNormal(VLNET_HANDLE client);
VLNET_API int32_t VLNET_CALL VLNET_SpeedSlow(VLNET_HANDLE client);
VLNET_API uint32_t VLNET_CALL VLNET_ReplayTotalTime(VLNET_HANDLE client);
VLNET_API uint32_t VLNET_CALL VLNET_ReplayCurTime(VLNET_HANDLE client);
VLNET_API int32_t VLNET_CALL VLNET_ReplaySeek(VLNET_HANDLE client, uint32_t seconds);

#ifdef __cplusplus
}
#endif

/* ---- Layout checks ---------------------------------------------------- */

#ifdef __cplusplus
#define VLNET_LAYOUT_CHECK(name, cond) static_assert(cond, #name)
#else
#define VLNET_LAYOUT_CHECK(name, cond) typedef char vlnet_layout_##name[(cond) ? 1 : -1]
#endif

VLNET_LAYOUT_CHECK(params_size, sizeof(ClientParams) == 300);
VLNET_LAYOUT_CHECK(params_transport, offsetof(ClientParams, transport) == 0);
VLNET_LAYOUT_CHECK(params_viewOn, offsetof(ClientParams, viewOn) == 2);
VLNET_LAYOUT_CHECK(params_channel, offsetof(ClientParams, channel) == 4);
VLNET_LAYOUT_CHECK(params_videoWnd, offsetof(ClientParams, videoWnd) == 8);
VLNET_LAYOUT_CHECK(params_notifyWnd, offsetof(ClientParams, notifyWnd) == 12);
VLNET_LAYOUT_CHECK(params_notifyMsg, offsetof(ClientParams, notifyMsg) == 16);
VLNET_LAYOUT_CHECK(params_enhanceMode, offsetof(ClientParams, enhanceMode) == 20);
VLNET_LAYOUT_CHECK(params_reserved, offsetof(ClientParams, reserved) == 21);
VLNET_LAYOUT_CHECK(params_userData, offsetof(ClientParams, userData) == 36);
VLNET_LAYOUT_CHECK(params_address, offsetof(ClientParams, address) == 40);
VLNET_LAYOUT_CHECK(params_userName, offsetof(ClientParams, userName) == 201);
VLNET_LAYOUT_CHECK(params_password, offsetof(ClientParams, password) == 234);

VLNET_LAYOUT_CHECK(info_size, sizeof(ClientStreamInfo) == 12);
VLNET_LAYOUT_CHECK(info_streamWidth, offsetof(ClientStreamInfo, streamWidth) == 0);
VLNET_LAYOUT_CHECK(info_streamHeight, offsetof(ClientStreamInfo, streamHeight) == 2);
VLNET_LAYOUT_CHECK(info_frameRate, offsetof(ClientStreamInfo, frameRate) == 4);
VLNET_LAYOUT_CHECK(info_videoCodec, offsetof(ClientStreamInfo, videoCodec) == 6);
VLNET_LAYOUT_CHECK(info_audioCodec, offsetof(ClientStreamInfo, audioCodec) == 7);
VLNET_LAYOUT_CHECK(info_bitRate, offsetof(ClientStreamInfo, bitRate) == 8);

VLNET_LAYOUT_CHECK(md_size, sizeof(MdInfo) == 272);
VLNET_LAYOUT_CHECK(md_enable, offsetof(MdInfo, enable) == 0);
VLNET_LAYOUT_CHECK(md_regions, offsetof(MdInfo, regions) == 16);
VLNET_LAYOUT_CHECK(md_region_size, sizeof(MdRegion) == 16);

VLNET_LAYOUT_CHECK(window_size, sizeof(VLNET_WND) == 4);

VLNET_LAYOUT_CHECK(stats_size, sizeof(VLNET_CLIENT_STATS) == 112);
VLNET_LAYOUT_CHECK(stats_soundDeviceFailed, offsetof(VLNET_CLIENT_STATS, soundDeviceFailed) == 104);
VLNET_LAYOUT_CHECK(stats_pictureWidth, offsetof(VLNET_CLIENT_STATS, pictureWidth) == 96);
VLNET_LAYOUT_CHECK(stats_picturesDecoded, offsetof(VLNET_CLIENT_STATS, picturesDecoded) == 8);
VLNET_LAYOUT_CHECK(stats_bytesRecorded, offsetof(VLNET_CLIENT_STATS, bytesRecorded) == 56);
VLNET_LAYOUT_CHECK(stats_talkFramesReceived,
                   offsetof(VLNET_CLIENT_STATS, talkFramesReceived) == 88);

VLNET_LAYOUT_CHECK(frame_size, sizeof(VLNET_FRAME) == 56);
VLNET_LAYOUT_CHECK(frame_length, offsetof(VLNET_FRAME, length) == 28);
VLNET_LAYOUT_CHECK(frame_timeUs, offsetof(VLNET_FRAME, timeUs) == 32);
VLNET_LAYOUT_CHECK(frame_data, offsetof(VLNET_FRAME, data) == 48);

#undef VLNET_LAYOUT_CHECK

#endif /* VLNET_H */
