// The sound of the one camera heard, or of the playback: 16-bit PCM from the server, played with
// Web Audio, each piece queued after the one before.

export class Sound {
  // `played(frame)`: after each piece is queued (the page's measures).
  constructor({ played = () => {} } = {}) {
    this.played = played;
    this.camera = null; // the name of the camera heard
    this.audio = null;
    this.time = 0;      // when the next piece starts, in the context's time
  }

  // From a click: browsers let a page start its sound only then.
  start() {
    if (!this.audio) this.audio = new AudioContext();
    if (this.audio.state === 'suspended') this.audio.resume();
  }

  play(frame, cameraName) {
    if (!this.audio || cameraName !== this.camera) return;
    const bytes = frame.data;
    const samples = new Int16Array(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength));
    const buffer = this.audio.createBuffer(1, samples.length, frame.sampleRate || 8000);
    const channel = buffer.getChannelData(0);
    for (let i = 0; i < samples.length; i++) channel[i] = samples[i] / 32768;
    const source = this.audio.createBufferSource();
    source.buffer = buffer;
    source.connect(this.audio.destination);
    const now = this.audio.currentTime;
    if (this.time < now || this.time > now + 0.5) this.time = now + 0.05;
    source.start(this.time);
    this.time += buffer.duration;
    this.played(frame);
  }
}
