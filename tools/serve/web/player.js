// One stream drawn into a canvas: H.264, H.265 and MPEG-4 through decoders.js (WebCodecs or
// the WebAssembly decoder, its choice), the browser's images for Motion JPEG. The server sends
// the frames as the camera coded them. The canvas's data-decoder says which decoder shows it.

import { CODEC, codecName } from './wire.js';
import { decodable, openDecoder, streamKey } from './decoders.js';

// A view's label of the decoder that shows its stream (none for Motion JPEG's images).
export function showDecoder(label, name) {
  if (!label) return;
  label.textContent = name;
  label.hidden = !name || name === 'image';
}

export class CanvasPlayer {
  // `drawn(timeUs, arrivalMs)` is told of each picture drawn (arrivalMs: when its frame reached
  // the server, when known); `say(text)` of what cannot be shown; `failed(error)` of a decoder's
  // error; `named(name)`, when given, of the decoder that shows the stream ("" for none).
  constructor(canvas, { drawn, say, failed, named = () => {} }) {
    this.canvas = canvas;
    this.context = canvas.getContext('2d');
    this.drawn = drawn;
    this.say = say;
    this.failed = failed;
    this.named = named;
    this.decoder = null;
    this.decoderCodec = null;
    this.waitingForKey = true;
    this.arrivals = new Map(); // chunk time -> arrival at the server
    this.chain = null;
  }

  reset() {
    if (this.decoder) this.decoder.close();
    this.decoder = null;
    this.decoderCodec = null;
    this.waitingForKey = true;
    this.arrivals.clear();
  }

  // Blank, before another stream: no decoder named until it comes.
  clear() {
    this.context.clearRect(0, 0, this.canvas.width, this.canvas.height);
    this.name('');
  }

  fit(width, height) {
    if (width && height && (this.canvas.width !== width || this.canvas.height !== height)) {
      this.canvas.width = width;
      this.canvas.height = height;
    }
  }

  // Says which decoder shows the stream, on the canvas and to the view.
  name(decoder) {
    if (this.canvas.dataset.decoder === decoder) return;
    this.canvas.dataset.decoder = decoder;
    this.named(decoder);
  }

  // The one place a decoded picture is drawn; it is closed here.
  present(picture) {
    this.fit(picture.displayWidth, picture.displayHeight);
    this.context.drawImage(picture, 0, 0, this.canvas.width, this.canvas.height);
    picture.close();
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
      this.name('image');
      this.picture(frame.timeUs);
      return;
    }
    if (!decodable(frame.codec)) {
      this.say(`this browser cannot show ${codecName(frame.codec)}`);
      return;
    }
    if (this.waitingForKey) {
      if (!frame.key || !(await this.configure(frame))) return;
      this.waitingForKey = false;
    }
    if (!this.decoder) return;
    if (this.decoder.queueSize > 30) {
      // The decoder is far behind: start again at the next key frame rather than lag.
      this.waitingForKey = true;
      return;
    }
    this.arrivals.set(frame.timeUs, frame.arrivalMs);
    this.decoder.decode(frame);
  }

  // A decoder for the key frame's stream; the one there is when the stream is the same. False
  // when the browser cannot decode it.
  async configure(frame) {
    const key = streamKey(frame.codec, frame.data);
    if (key === this.decoderCodec && this.decoder) return true;
    const opened = await openDecoder(frame.codec, frame.data, {
      output: (picture) => {
        const time = picture.timestamp;
        this.present(picture);
        this.picture(time);
      },
      error: (error) => {
        this.failed(error);
        this.reset();
      },
    });
    if (!opened.decoder) {
      this.say(opened.refusal);
      this.name('');
      return false;
    }
    this.reset();
    this.decoder = opened.decoder;
    this.decoderCodec = key;
    this.name(opened.decoder.name);
    return true;
  }
}
