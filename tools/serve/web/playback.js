// A recording played in the page. The server plays it with a file client of its own and sends
// each frame as it plays it (view PLAYBACK_VIEW); pause, step, the speeds and seek are commands
// to it. The MP4 export is played by the browser itself.

import { playAtText, playText, playbackText } from './wire.js';
import { CanvasPlayer, showDecoder } from './player.js';
import { Sound } from './sound.js';

const HEARD = 'playback'; // the Sound's name for the playback's own sound

// Minutes, seconds and tenths: 75.3 -> "1:15.3".
export function clock(seconds) {
  const whole = Math.floor(seconds);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}.${String(Math.floor((seconds - whole) * 10))}`;
}

// The server's speed steps: 0 is normal, each step doubles or halves.
const SPEEDS = { '-4': '1/16', '-3': '1/8', '-2': '1/4', '-1': '1/2', 0: '1', 1: '2', 2: '4', 3: '8', 4: '16' };

export function speedLabel(speed) {
  return SPEEDS[speed] || String(speed);
}

export class Playback {
  // `elements`: the player's parts by their ids less "player-" (panel, title, canvas, video,
  // controls, seek, time, length, status, decoder, sound); `send(text)`: to the server; `stats`:
  // see stats.js; `playing(camera, ms)`: a camera's playback is at that moment (null: none plays);
  // `draw`: the page's choice of presenter, if any (presenters.js).
  constructor(elements, { send, stats, playing = () => {}, draw = null }) {
    this.e = elements;
    this.send = send;
    this.stats = stats;
    this.playing = playing;
    this.start = null; // a camera's playback: where position 0 lies, ms since 1970
    this.screen = new CanvasPlayer(elements.canvas, {
      drawn: (timeUs) => {
        stats.notePlaybackDrawn(timeUs);
        elements.time.textContent = this.start === null ? clock(timeUs / 1e6)
          : new Date(this.start + timeUs / 1000).toLocaleTimeString();
      },
      say: (text) => { elements.status.textContent = text; },
      failed: (error) => stats.noteError(error),
      named: (name) => showDecoder(elements.decoder, name),
      draw,
    });
    // The recording's sound, as a live view's: on until switched off.
    this.sound = new Sound({ played: (frame) => stats.notePlaybackSound(frame.timeUs) });
    this.heard = true;
    elements.sound.addEventListener('click', () => this.hear(!this.heard));
    for (const button of elements.controls.querySelectorAll('button[data-playback]')) {
      button.addEventListener('click', () => this.send(playbackText(button.dataset.playback)));
    }
    elements.seek.addEventListener('change', () => {
      this.screen.reset(); // the pictures start again at the key frame the server seeks to
      this.send(playbackText('seek', Number(elements.seek.value)));
    });
  }

  video(frame) {
    this.screen.video(frame);
  }

  soundFrame(frame) {
    this.sound.play(frame, HEARD);
  }

  // From a click, which lets the page start its sound.
  hear(on) {
    this.heard = on;
    this.sound.camera = on ? HEARD : null;
    if (on) this.sound.start();
    this.e.sound.classList.toggle('on', on);
  }

  status(message) {
    this.stats.notePlaybackStatus(message);
    if (message.state === 'failed') {
      this.e.status.textContent = message.error;
      return;
    }
    this.e.status.textContent = `${message.state}, speed ${speedLabel(message.speed)}x`;
    if (message.camera) {
      this.start = message.start;
      this.playing(message.camera, message.start + message.position * 1000);
    }
    this.e.seek.max = String(message.duration);
    if (!this.e.seek.matches(':active')) this.e.seek.value = String(message.position);
    this.e.length.textContent = clock(message.duration);
  }

  play(recording) {
    this.openPlayer(recording, playText(recording.id));
  }

  // A camera's recordings from a moment (ms since 1970), across their segments.
  playAt(camera, at) {
    this.openPlayer({ name: `${camera}, ${new Date(at).toLocaleString()}` }, playAtText(camera, at));
  }

  // The server's player, asked for by `request`, shown under `title`'s name.
  openPlayer(title, request) {
    this.start = null;
    this.open(title, false);
    this.screen.reset();
    this.screen.clear();
    this.stats.notePlaybackOpened();
    this.hear(this.heard);
    this.e.status.textContent = 'opening';
    this.e.video.pause();
    this.e.video.removeAttribute('src');
    this.send(request);
  }

  // A camera's range as one MP4, played by the browser.
  playRange(camera, from, to) {
    this.send(playbackText('stop'));
    this.start = null;
    this.open({ name: `${camera}, ${new Date(from).toLocaleString()} to ${new Date(to).toLocaleString()}` }, true);
    this.showVideo(`/api/exports?${new URLSearchParams({ camera, from: String(from), to: String(to) })}`);
  }

  playExport(recording) {
    this.send(playbackText('stop'));
    this.open(recording, true);
    this.showVideo(`/api/recordings/${encodeURIComponent(recording.id)}/export.mp4`);
  }

  showVideo(source) {
    const { video, status } = this.e;
    status.textContent = 'exporting';
    video.onloadedmetadata = () => { status.textContent = `MP4, ${video.duration.toFixed(2)} s`; };
    video.onerror = () => { status.textContent = 'cannot be played'; };
    video.src = source;
  }

  open(recording, asVideo) {
    this.e.panel.hidden = false;
    this.e.title.textContent = recording.name;
    this.e.video.hidden = !asVideo;
    this.screen.hidden = asVideo;
    this.e.controls.hidden = asVideo;
  }
}
