// One stream drawn into a canvas: WebCodecs for H.264 and H.265, the browser's images for
// Motion JPEG. The server sends the frames as the camera coded them.

import { CODEC, codecName } from './wire.js';
import { decoderConfig } from './h26x.js';

export class CanvasPlayer {
  // `drawn(timeUs, arrivalMs)` is told of each picture drawn (arrivalMs: when its frame reached
  // the server, when known); `say(text)` of what cannot be shown; `failed(error)` of a decoder's
  // error.
  constructor(canvas, { drawn, say, failed }) {
    this.canvas = canvas;
    this.context = canvas.getContext('2d');
    this.drawn = drawn;
    this.say = say;
    this.failed = failed;
    this.decoder = null;
    this.decoderCodec = null;
    this.waitingForKey = true;
    this.arrivals = new Map(); // chunk time -> arrival at the server
    this.chain = null;
  }

  reset() {
    if (this.decoder && this.decoder.state !== 'closed') this.decoder.close();
    this.decoder = null;
    this.decoderCodec = null;
    this.waitingForKey = true;
    this.arrivals.clear();
  }

  clear() {
    this.context.clearRect(0, 0, this.canvas.width, this.canvas.height);
  }

  fit(width, height) {
    if (width && height && (this.canvas.width !== width || this.canvas.height !== height)) {
      this.canvas.width = width;
      this.canvas.height = height;
    }
  }

  picture(timeUs) {
    const arrival = this.arrivals.get(timeUs);
    this.arrivals.delete(timeUs);
    this.drawn(timeUs, arrival);
  }

  // Frames are taken one after the other: a key frame waiting for the decoder's answer keeps
  // the pictures that refer to it behind it.
  video(frame) {
    this.chain = (this.chain || Promise.resolve()).then(() => this.videoNow(frame))
      .catch((error) => this.failed(error));
  }

  async videoNow(frame) {
    if (frame.codec === CODEC.MJPEG) {
      const bitmap = await createImageBitmap(new Blob([frame.data], { type: 'image/jpeg' }));
      this.fit(bitmap.width, bitmap.height);
      this.context.drawImage(bitmap, 0, 0, this.canvas.width, this.canvas.height);
      bitmap.close();
      this.arrivals.set(frame.timeUs, frame.arrivalMs);
      this.picture(frame.timeUs);
      return;
    }
    if (frame.codec !== CODEC.H264 && frame.codec !== CODEC.H265) {
      this.say(`this browser cannot show ${codecName(frame.codec)}`);
      return;
    }
    if (this.waitingForKey) {
      if (!frame.key || !(await this.configure(frame))) return;
      this.waitingForKey = false;
    }
    if (!this.decoder || this.decoder.state !== 'configured') return;
    if (this.decoder.decodeQueueSize > 30) {
      // The decoder is far behind: start again at the next key frame rather than lag.
      this.waitingForKey = true;
      return;
    }
    this.arrivals.set(frame.timeUs, frame.arrivalMs);
    this.decoder.decode(new EncodedVideoChunk({ type: frame.key ? 'key' : 'delta', timestamp: frame.timeUs, data: frame.data }));
  }

  // A decoder for the key frame's stream; the one there is when the stream is the same. False
  // when the browser cannot decode it.
  async configure(frame) {
    const config = decoderConfig(frame.codec, frame.data);
    const codec = JSON.stringify(config);
    if (codec === this.decoderCodec) return true;
    const support = await VideoDecoder.isConfigSupported(config).catch(() => ({ supported: false }));
    if (!support.supported) {
      this.say(frame.codec === CODEC.H265 ? 'this browser cannot show H.265'
                                          : `this browser cannot decode ${config.codec}`);
      return false;
    }
    this.reset();
    this.decoder = new VideoDecoder({
      output: (picture) => {
        this.fit(picture.displayWidth, picture.displayHeight);
        this.context.drawImage(picture, 0, 0, this.canvas.width, this.canvas.height);
        const time = picture.timestamp;
        picture.close();
        this.picture(time);
      },
      error: (error) => {
        this.failed(error);
        this.reset();
      },
    });
    this.decoder.configure(config);
    this.decoderCodec = codec;
    return true;
  }
}
