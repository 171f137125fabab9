// What the page and the gateway say to each other on the WebSocket. Pure: bytes and text in,
// records and text out.
//
// The frame message's layout is the server's (tools/serve/media_message.h), the codec numbers
// are the library's VLNET_VIDEO_* (netclient/include/vlnet.h) and the playback's view number is
// tools/serve/recording_player.h's; tests/web checks these against those headers and reads the
// same golden bytes as the server's own test.

export const MEDIA_VERSION = 1;
export const HEADER_SIZE = 32;
export const PLAYBACK_VIEW = 0xffff;
export const KIND = Object.freeze({ VIDEO: 0, SOUND: 1, TALK: 2 });
export const CODEC = Object.freeze({ NONE: 0, MJPEG: 26, H264: 96, H265: 98, MPEG4: 99 });

const CODEC_NAMES = { 0: 'none', 26: 'Motion JPEG', 96: 'H.264', 98: 'H.265', 99: 'MPEG-4' };

export function codecName(codec) {
  return CODEC_NAMES[codec] || `codec ${codec}`;
}

// One frame message (an ArrayBuffer) as a record, or null when it is too short or of another
// version. `data` is a view of the frame's own bytes, not a copy.
export function readHeader(buffer) {
  if (buffer.byteLength < HEADER_SIZE) return null;
  const view = new DataView(buffer);
  if (view.getUint8(0) !== MEDIA_VERSION) return null;
  return {
    kind: view.getUint8(1),
    camera: view.getUint16(2, true),
    codec: view.getUint8(4),
    key: (view.getUint8(5) & 1) !== 0,
    wall: (view.getUint8(5) & 2) !== 0, // the camera's wall stream (its smaller one)
    width: view.getUint16(6, true),
    height: view.getUint16(8, true),
    sampleRate: view.getUint32(12, true),
    timeUs: Number(view.getBigInt64(16, true)),
    arrivalMs: view.getFloat64(24, true),
    data: new Uint8Array(buffer, HEADER_SIZE),
  };
}

// The page's microphone for the camera it talks to: the same header, kind TALK, codec 0, the
// rate, then the samples (16-bit, little-endian).
export function talkMessage(camera, sampleRate, samples) {
  const buffer = new ArrayBuffer(HEADER_SIZE + samples.length * 2);
  const view = new DataView(buffer);
  view.setUint8(0, MEDIA_VERSION);
  view.setUint8(1, KIND.TALK);
  view.setUint16(2, camera, true);
  view.setUint32(12, sampleRate, true);
  for (let i = 0; i < samples.length; i++) view.setInt16(HEADER_SIZE + 2 * i, samples[i], true);
  return buffer;
}

// ---- Text messages, each an object with its `type` --------------------------------------

// The server's: `cameras`, `event`, `playback`, `talk`. Null for anything else, so that a newer
// server's messages are passed over.
const SERVER_TYPES = new Set(['cameras', 'event', 'playback', 'talk']);

export function readServerText(text) {
  let message;
  try {
    message = JSON.parse(text);
  } catch {
    return null;
  }
  if (message === null || typeof message !== 'object' || !SERVER_TYPES.has(message.type)) return null;
  return message;
}

// The page's (tools/serve/query.h reads them).

// The cameras shown now, once each; `sound` for the one heard. `sizes`, beside `cameras`: each
// view's size in the screen's pixels, {width, height}; a camera is said with its largest view's
// (the most pixels; the server sends the stream that size needs).
export function watchText(cameras, soundCamera, sizes) {
  const views = new Map();
  cameras.forEach((camera, i) => {
    if (!camera) return;
    const view = views.get(camera) || { camera, sound: camera === soundCamera };
    const size = sizes && sizes[i];
    if (size && size.width * size.height >= (view.width || 0) * (view.height || 0)) {
      view.width = size.width;
      view.height = size.height;
    }
    views.set(camera, view);
  });
  return JSON.stringify({ type: 'watch', views: [...views.values()] });
}

// Claims (on) or gives back the camera's talk; answered with a `talk` message whose `state` is
// talking, busy, unavailable or stopped.
export function talkText(camera, on) {
  return JSON.stringify({ type: 'talk', camera, on });
}

export function playText(recording) {
  return JSON.stringify({ type: 'play', recording });
}

// A camera's recordings from a moment (ms since 1970), across their segments.
export function playAtText(camera, at) {
  return JSON.stringify({ type: 'play', camera, at });
}

// pause, continue, step, slower, normal, faster, stop; seek with `seconds`.
export function playbackText(action, seconds) {
  return JSON.stringify(action === 'seek' ? { type: 'playback', action, seconds }
                                          : { type: 'playback', action });
}
