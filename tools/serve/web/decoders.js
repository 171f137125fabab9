// The page's video decoders behind one interface, and the one place that chooses between them:
// the browser's WebCodecs where it decodes the stream (H.264, and H.265 in browsers that have
// it), the WebAssembly decoder (decoder_worker.js) otherwise (H.265 elsewhere, MPEG-4 Part 2
// always). Either hands each picture to `output` as a VideoFrame, which the caller closes.
//
// A decoder: { name, decode({ key, timeUs, data }), queueSize, close() }.

import { CODEC, codecName } from './wire.js';
import { decoderConfig } from './h26x.js';

export const WEBCODECS = 'WebCodecs';
export const WEBASSEMBLY = 'WebAssembly';

// Whether the page has a decoder for the codec at all (Motion JPEG is the browser's images).
export function decodable(codec) {
  return codec === CODEC.H264 || codec === CODEC.H265 || codec === CODEC.MPEG4;
}

// Which backend decodes a stream: `webCodecs` is whether VideoDecoder takes its configuration,
// `webAssembly` whether this page can run the WebAssembly decoder. Null when neither can.
export function backendFor(codec, { webCodecs, webAssembly }) {
  if (!decodable(codec)) return null;
  if (codec === CODEC.H264) return webCodecs ? WEBCODECS : null;
  if (codec === CODEC.H265) return webCodecs ? WEBCODECS : (webAssembly ? WEBASSEMBLY : null);
  if (codec === CODEC.MPEG4) return webAssembly ? WEBASSEMBLY : null;
  return null;
}

// What identifies a stream's decoder: a key frame of the same stream keeps the decoder there is.
export function streamKey(codec, keyFrame) {
  if (codec === CODEC.H264 || codec === CODEC.H265) return JSON.stringify(decoderConfig(codec, keyFrame));
  return `codec ${codec}`;
}

function webAssemblyRuns() {
  return typeof Worker === 'function' && typeof WebAssembly === 'object' &&
         typeof VideoFrame === 'function';
}

async function webCodecsTakes(config) {
  if (typeof VideoDecoder !== 'function') return false;
  const support = await VideoDecoder.isConfigSupported(config).catch(() => ({ supported: false }));
  return support.supported === true;
}

// A decoder for the stream of this key frame, or { refusal } saying why there is none.
export async function openDecoder(codec, keyFrame, { output, error }) {
  const config = codec === CODEC.H264 || codec === CODEC.H265 ? decoderConfig(codec, keyFrame) : null;
  const webCodecs = config !== null && await webCodecsTakes(config);
  const backend = backendFor(codec, { webCodecs, webAssembly: webAssemblyRuns() });
  if (backend === WEBCODECS) return { decoder: new WebCodecsDecoder(config, { output, error }) };
  if (backend === WEBASSEMBLY) return { decoder: openWebAssemblyDecoder(codec, { output, error }) };
  if (codec === CODEC.H264) return { refusal: `this browser cannot decode ${config.codec}` };
  return { refusal: `this browser cannot show ${codecName(codec)}` };
}

// The WebAssembly decoder whatever WebCodecs can do (the decoder bench's).
export function openWebAssemblyDecoder(codec, { output, error }) {
  return new WebAssemblyDecoder(codec, { output, error });
}

class WebCodecsDecoder {
  constructor(config, { output, error }) {
    this.name = WEBCODECS;
    this.decoder = new VideoDecoder({ output, error });
    this.decoder.configure(config);
  }

  get queueSize() {
    return this.decoder.decodeQueueSize;
  }

  decode(frame) {
    if (this.decoder.state !== 'configured') return;
    this.decoder.decode(new EncodedVideoChunk({ type: frame.key ? 'key' : 'delta',
                                                timestamp: frame.timeUs, data: frame.data }));
  }

  close() {
    if (this.decoder.state !== 'closed') this.decoder.close();
  }
}

class WebAssemblyDecoder {
  constructor(codec, { output, error }) {
    this.name = WEBASSEMBLY;
    this.pending = 0; // units sent and not yet decoded
    this.closed = false;
    this.ondone = null; // told when a unit has been decoded

    this.worker = new Worker(new URL('./decoder_worker.js', import.meta.url), { type: 'module' });
    this.worker.onmessage = (event) => {
      if (this.closed) return;
      const message = event.data;
      if (message.type === 'done') {
        this.pending -= 1;
        if (this.ondone) this.ondone();
      } else if (message.type === 'picture') {
        let frame;
        try {
          frame = pictureFrame(message);
        } catch (failure) {
          error(failure);
          return;
        }
        output(frame);
      } else if (message.type === 'error') {
        error(new Error(message.message));
      }
    };
    this.worker.onerror = (event) => {
      if (!this.closed) error(new Error(event.message || 'the WebAssembly decoder did not load'));
    };
    this.worker.postMessage({ type: 'open', codec });
  }

  get queueSize() {
    return this.pending;
  }

  decode(frame) {
    if (this.closed) return;
    const data = frame.data.slice(); // the unit alone, handed over to the worker
    this.pending += 1;
    this.worker.postMessage({ type: 'decode', data: data.buffer, timeUs: frame.timeUs },
                            [data.buffer]);
  }

  // The pictures the decoder holds back for reordering, given out (the end of a stream).
  drain() {
    if (this.closed) return;
    this.pending += 1;
    this.worker.postMessage({ type: 'drain' });
  }

  close() {
    this.closed = true;
    this.worker.terminate();
  }
}

// The worker's planes as the same kind of picture WebCodecs gives.
export function pictureFrame({ buffer, width, height, layout, timeUs, bt709, fullRange }) {
  const matrix = bt709 ? 'bt709' : 'smpte170m';
  return new VideoFrame(new Uint8Array(buffer), {
    format: 'I420', codedWidth: width, codedHeight: height, timestamp: timeUs, layout,
    colorSpace: { primaries: bt709 ? 'bt709' : 'smpte170m', transfer: bt709 ? 'bt709' : 'smpte170m',
                  matrix, fullRange },
  });
}
