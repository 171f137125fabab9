// Talking to a camera: the page's microphone, taken only when a talk button is pressed, turned
// into 16-bit PCM at 16 kHz (the server resamples to the camera's 8 kHz) and sent to the server
// as binary messages while it lets this page talk. One talk at a time: pressing another view's
// button ends the first.

import { talkMessage, talkText } from './wire.js';

export const TALK_RATE = 16000;

// Any rate down to a lower one: each output sample is the mean of the input samples of its
// interval (a box filter), the intervals carried across calls. Pure.
export class Downsampler {
  constructor(inRate, outRate) {
    this.step = inRate / outRate;
    this.edge = this.step; // where the current interval ends, in input samples from `at`
    this.at = 0;
    this.sum = 0;
    this.count = 0;
  }

  // Float samples (-1 to 1) in, an Int16Array out.
  push(input) {
    const out = new Int16Array(Math.ceil(input.length / this.step) + 1);
    let n = 0;
    for (let i = 0; i < input.length; i++) {
      this.sum += input[i];
      this.count += 1;
      this.at += 1;
      if (this.at >= this.edge) {
        const value = Math.round((this.sum / this.count) * 32767);
        out[n++] = Math.max(-32768, Math.min(32767, value));
        this.sum = 0;
        this.count = 0;
        this.at -= this.edge;
        this.edge = this.step;
      }
    }
    return out.subarray(0, n);
  }
}

export class Talk {
  // `sendText`, `sendBinary`: to the server; `changed()`: the buttons to show the state again.
  constructor({ sendText, sendBinary, changed }) {
    this.sendText = sendText;
    this.sendBinary = sendBinary;
    this.changed = changed;
    this.camera = null;  // the camera's name this page talks to, or asks to
    this.index = -1;     // its number on the wire
    this.state = 'idle'; // idle, asking, talking, busy, unavailable, refused
    this.why = '';
    this.since = 0;      // when the server let this page talk
    this.stream = null;
    this.audio = null;
    this.node = null;
    this.granted = false;
  }

  // The state shown on a camera's button.
  stateFor(camera) {
    return camera === this.camera ? this.state : 'idle';
  }

  // From the button's click: talk to the camera, or stop when this page talks to it already.
  press(camera, index) {
    if (camera === this.camera && (this.state === 'talking' || this.state === 'asking')) {
      this.stop();
      return;
    }
    this.stop();
    this.camera = camera;
    this.index = index;
    this.state = 'asking';
    this.why = '';
    // Made in the click, so the browser lets it run.
    if (!this.audio) this.audio = new AudioContext();
    if (this.audio.state === 'suspended') this.audio.resume();
    if (!navigator.mediaDevices) {
      // Not a secure context: plain http:// from another machine.
      this.state = 'refused';
      this.why = 'the browser gives the microphone to https:// pages only';
      this.changed();
      return;
    }
    this.sendText(talkText(camera, true));
    this.changed();
    const asked = camera;
    navigator.mediaDevices.getUserMedia({ audio: { channelCount: 1, echoCancellation: true } })
      .then((stream) => {
        if (this.camera !== asked || (this.state !== 'asking' && this.state !== 'talking')) {
          for (const track of stream.getTracks()) track.stop();
          return;
        }
        this.stream = stream;
        this.granted = true;
        this.pump();
      })
      .catch((error) => {
        // Passed over when the server said no first: that answer stays on the button.
        if (this.camera !== asked || (this.state !== 'asking' && this.state !== 'talking')) return;
        this.sendText(talkText(asked, false));
        this.release();
        this.state = 'refused';
        this.why = `microphone: ${error.name || error}`;
        this.changed();
      });
  }

  // The server's answer to this page's talk.
  answer(message) {
    if (message.camera !== this.camera) return;
    if (message.state === 'talking') {
      if (this.state !== 'asking') return;
      this.state = 'talking';
      this.since = Date.now();
      this.pump();
    } else if (message.state === 'busy' || message.state === 'unavailable') {
      this.release();
      this.state = message.state;
      this.why = message.why || '';
    } else if (message.state === 'stopped' && this.state === 'talking') {
      this.release();
      this.state = 'idle';
    }
    this.changed();
  }

  // Once both the microphone and the server said yes: the samples start to flow.
  pump() {
    if (this.state !== 'talking' || !this.granted || this.node) return;
    const source = this.audio.createMediaStreamSource(this.stream);
    const rate = Math.min(TALK_RATE, this.audio.sampleRate);
    const down = new Downsampler(this.audio.sampleRate, rate);
    const node = this.audio.createScriptProcessor(2048, 1, 1);
    node.onaudioprocess = (event) => {
      const samples = down.push(event.inputBuffer.getChannelData(0));
      if (samples.length > 0 && this.state === 'talking') this.sendBinary(talkMessage(this.index, rate, samples));
    };
    source.connect(node);
    node.connect(this.audio.destination); // it runs only when connected; its output is silence
    this.node = { source, node };
  }

  stop() {
    if (this.camera && (this.state === 'talking' || this.state === 'asking')) this.sendText(talkText(this.camera, false));
    this.release();
    this.state = 'idle';
    this.camera = null;
    this.changed();
  }

  // The socket closed: the server has ended the talk already.
  dropped() {
    if (this.state === 'talking' || this.state === 'asking') {
      this.release();
      this.state = 'idle';
      this.camera = null;
      this.changed();
    }
  }

  release() {
    if (this.node) {
      this.node.source.disconnect();
      this.node.node.disconnect();
      this.node.node.onaudioprocess = null;
      this.node = null;
    }
    if (this.stream) for (const track of this.stream.getTracks()) track.stop();
    this.stream = null;
    this.granted = false;
  }
}
