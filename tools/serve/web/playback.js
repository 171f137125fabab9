// A recording played in the page. The server plays it with a file client of its own and sends
// each frame as it plays it (view PLAYBACK_VIEW); pause, step, the speeds and seek are commands
// to it. The MP4 export is played by the browser itself.

import { playText, playbackText } from './wire.js';
import { CanvasPlayer } from './player.js';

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
  // controls, seek, time, length, status); `send(text)`: to the server; `stats`: see stats.js.
  constructor(elements, { send, stats }) {
    this.e = elements;
    this.send = send;
    this.stats = stats;
    this.screen = new CanvasPlayer(elements.canvas, {
      drawn: (timeUs) => {
        stats.notePlaybackDrawn(timeUs);
        elements.time.textContent = clock(timeUs / 1e6);
      },
      say: (text) => { elements.status.textContent = text; },
      failed: (error) => stats.noteError(error),
    });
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

  status(message) {
    this.stats.notePlaybackStatus(message);
    if (message.state === 'failed') {
      this.e.status.textContent = message.error;
      return;
    }
    this.e.status.textContent = `${message.state}, speed ${speedLabel(message.speed)}x`;
    this.e.seek.max = String(message.duration);
    if (!this.e.seek.matches(':active')) this.e.seek.value = String(message.position);
    this.e.length.textContent = clock(message.duration);
  }

  play(recording) {
    this.open(recording, false);
    this.screen.reset();
    this.screen.clear();
    this.stats.notePlaybackOpened();
    this.e.status.textContent = 'opening';
    this.e.video.pause();
    this.e.video.removeAttribute('src');
    this.send(playText(recording.id));
  }

  playExport(recording) {
    this.send(playbackText('stop'));
    this.open(recording, true);
    const { video, status } = this.e;
    status.textContent = 'exporting';
    video.onloadedmetadata = () => { status.textContent = `MP4, ${video.duration.toFixed(2)} s`; };
    video.onerror = () => { status.textContent = 'cannot be played'; };
    video.src = `/api/recordings/${encodeURIComponent(recording.id)}/export.mp4`;
  }

  open(recording, asVideo) {
    this.e.panel.hidden = false;
    this.e.title.textContent = recording.name;
    this.e.video.hidden = !asVideo;
    this.e.canvas.hidden = asVideo;
    this.e.controls.hidden = asVideo;
  }
}
