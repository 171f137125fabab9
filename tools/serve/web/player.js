// One stream shown in the place of a canvas: H.264, H.265 and MPEG-4 through decoders.js
// (WebCodecs or the WebAssembly decoder, its choice), the browser's images for Motion JPEG. The
// server sends the frames as the camera coded them. The pictures go on the screen through
// presenters.js. The canvas's data-decoder says which decoder shows it, data-presenter which
// presenter.

import { CODEC, codecName } from './wire.js';
import { hasPicture } from './h26x.js';
import { WEBASSEMBLY, decodable, openDecoder, streamKey } from './decoders.js';
import { OUTPUT, createScreen } from './presenters.js';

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
  // `draw`: the page's choice of presenter, if any (presenters.js).
  constructor(canvas, { drawn, say, failed, named = () => {}, draw = null }) {
    this.canvas = canvas;
    this.draw = draw;
    this.screen = null;
    this.screenKind = null;
    this.hiddenNow = canvas.hidden;
    this.drawn = drawn;
    this.say = say;
    this.failed = failed;
    this.named = named;
    this.decoder = null;
    this.decoderCodec = null;
    this.waitingForKey = true;
    this.arrivals = new Map(); // chunk time -> arrival at the server
    this.chain = null;
    this.held = null; // units of a frame without a picture, given with the next one
  }

  reset() {
    if (this.decoder) this.decoder.close();
    this.decoder = null;
    this.decoderCodec = null;
    this.waitingForKey = true;
    this.arrivals.clear();
    this.held = null;
  }

  // Blank, before another stream: no decoder named until it comes.
  clear() {
    if (this.screen) this.screen.clear();
    this.name('');
  }

  set hidden(hidden) {
    this.hiddenNow = hidden;
    if (this.screen) this.screen.setHidden(hidden);
    else this.canvas.hidden = hidden;
  }

  // Says which decoder shows the stream, on the canvas and to the view.
  name(decoder) {
    if (this.canvas.dataset.decoder === decoder) return;
    this.canvas.dataset.decoder = decoder;
    this.named(decoder);
  }

  // The screen for this kind of decoder output, made at its first picture. The page's tests
  // read what it shows through the canvas's `vlnetScreen`.
  screenFor(kind) {
    if (this.screen && this.screenKind === kind) return this.screen;
    if (this.screen) this.screen.close();
    this.screen = createScreen(this.canvas, kind, {
      asked: this.draw,
      changed: (name) => { this.canvas.dataset.presenter = name || 'none'; },
      failed: (error) => this.failed(error),
    });
    this.screenKind = kind;
    this.screen.setHidden(this.hiddenNow);
    this.canvas.vlnetScreen = this.screen;
    return this.screen;
  }

  // The one place a decoded picture goes on the screen; the frame is closed once it is shown
  // (or not).
  present(frame, kind = OUTPUT.VIDEO_FRAME) {
    const time = frame.timestamp;
    const done = (shown) => {
      frame.close();
      const arrival = this.arrivals.get(time);
      this.arrivals.delete(time);
      if (shown) this.drawn(time, arrival);
    };
    let shown;
    try {
      shown = this.screenFor(kind).present(frame);
    } catch (error) {
      done(false);
      throw error;
    }
    if (shown && typeof shown.then === 'function') shown.then(done, () => done(false));
    else done(shown);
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
      const picture = new VideoFrame(bitmap, { timestamp: frame.timeUs });
      bitmap.close();
      this.arrivals.set(frame.timeUs, frame.arrivalMs);
      this.name('image');
      this.present(picture);
      return;
    }
    if (!decodable(frame.codec)) {
      this.say(`this browser cannot show ${codecName(frame.codec)}`);
      return;
    }
    if (!hasPicture(frame.codec, frame.data)) {
      this.hold(frame.data);
      return;
    }
    const whole = this.held ? { ...frame, data: this.joinHeld(frame.data) } : frame;
    if (this.waitingForKey) {
      if (!whole.key || !(await this.configure(whole))) return;
      this.waitingForKey = false;
    }
    if (!this.decoder) return;
    if (this.decoder.queueSize > 30) {
      // The decoder is far behind: start again at the next key frame rather than lag.
      this.waitingForKey = true;
      return;
    }
    this.arrivals.set(whole.timeUs, whole.arrivalMs);
    this.decoder.decode(whole);
  }

  // What a frame without a picture brings (parameter sets, SEI, filler) goes in front of the
  // next picture; a stream that never brings one keeps at most a megabyte of it.
  hold(data) {
    const held = this.held ? this.held.length : 0;
    if (held + data.length > (1 << 20)) {
      this.held = null;
      return;
    }
    const joined = new Uint8Array(held + data.length);
    if (this.held) joined.set(this.held);
    joined.set(data, held);
    this.held = joined;
  }

  joinHeld(data) {
    const joined = new Uint8Array(this.held.length + data.length);
    joined.set(this.held);
    joined.set(data, this.held.length);
    this.held = null;
    return joined;
  }

  // A decoder for the key frame's stream; the one there is when the stream is the same. False
  // when the browser cannot decode it.
  async configure(frame) {
    const key = streamKey(frame.codec, frame.data);
    if (key === this.decoderCodec && this.decoder) return true;
    let kind = OUTPUT.VIDEO_FRAME;
    const opened = await openDecoder(frame.codec, frame.data, {
      output: (picture) => this.present(picture, kind),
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
    kind = opened.decoder.name === WEBASSEMBLY ? OUTPUT.I420 : OUTPUT.VIDEO_FRAME;
    this.name(opened.decoder.name);
    return true;
  }
}
