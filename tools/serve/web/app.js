// The gateway's page: a wall of live views decoded by the browser (WebCodecs), the cameras'
// events and commands, and the recordings. The server sends each camera's frames as it received
// them; nothing is re-encoded on the way.
'use strict';

const CODEC = { MJPEG: 26, H264: 96, H265: 98, MPEG4: 99 };
const CODEC_NAMES = { 26: 'Motion JPEG', 96: 'H.264', 98: 'H.265', 99: 'MPEG-4', 0: 'none' };
const HEADER_SIZE = 32;

// What the page measured, for the tests and the latency bench: per camera index, the pictures
// drawn and how long after their last packet reached the server (ms), and how long after it each
// video frame reached the page (`delivered`); the playback's pictures.
window.vlnetStats = { drawn: {}, latencies: {}, delivered: {}, events: [], errors: [], playback: { drawn: 0, timeUs: -1, status: null } };

const state = {
  cameras: [],      // from the server, by index
  tiles: [],        // the wall's views
  socket: null,
  soundCamera: null,
  audio: null,
  audioTime: 0,
  results: [],
  playback: null,   // the recording's CanvasPlayer
  sortKey: 'created',
  sortUp: false,
};

// ---- The binary frame message ------------------------------------------------------------

function readHeader(buffer) {
  const view = new DataView(buffer);
  if (buffer.byteLength < HEADER_SIZE || view.getUint8(0) !== 1) return null;
  return {
    kind: view.getUint8(1),
    camera: view.getUint16(2, true),
    codec: view.getUint8(4),
    key: (view.getUint8(5) & 1) !== 0,
    width: view.getUint16(6, true),
    height: view.getUint16(8, true),
    sampleRate: view.getUint32(12, true),
    timeUs: Number(view.getBigInt64(16, true)),
    arrivalMs: view.getFloat64(24, true),
    data: new Uint8Array(buffer, HEADER_SIZE),
  };
}

// Each NAL unit of an Annex B access unit.
function* nalUnits(bytes) {
  let i = 0;
  const start = (at) => at + 2 < bytes.length && bytes[at] === 0 && bytes[at + 1] === 0 && bytes[at + 2] === 1;
  while (i < bytes.length && !start(i)) i++;
  while (i < bytes.length) {
    const begin = i + 3;
    let end = begin;
    while (end < bytes.length && !start(end)) end++;
    let last = end;
    while (last > begin && end < bytes.length && bytes[last - 1] === 0) last--;
    if (last > begin) yield bytes.subarray(begin, last);
    i = end;
  }
}

const hex2 = (n) => n.toString(16).padStart(2, '0');

// The WebCodecs codec string of a key frame: H.264 from its sequence parameter set.
function codecString(codec, keyFrame) {
  if (codec === CODEC.H264) {
    for (const nal of nalUnits(keyFrame)) {
      if ((nal[0] & 0x1f) === 7 && nal.length >= 4) return 'avc1.' + hex2(nal[1]) + hex2(nal[2]) + hex2(nal[3]);
    }
    return 'avc1.42e01e';
  }
  if (codec === CODEC.H265) {
    for (const nal of nalUnits(keyFrame)) {
      if (((nal[0] >> 1) & 0x3f) === 33 && nal.length >= 15) {
        // profile_tier_level right after the SPS's first byte of its own
        const profile = nal[3] & 0x1f;
        const tier = (nal[3] & 0x20) ? 'H' : 'L';
        const level = nal[14];
        return `hev1.${profile}.6.${tier}${level}.B0`;
      }
    }
    return 'hev1.1.6.L93.B0';
  }
  return null;
}

// Whether an H.264 sequence parameter set states its colours (VUI colour description). A stream
// that does not is shown with BT.601's, as ffmpeg and this system's own player show it; the
// browser would take BT.709's.
function spsStatesColours(nal) {
  // The payload without its emulation prevention bytes.
  const bytes = [];
  for (let i = 1; i < nal.length; i++) {
    if (i >= 3 && nal[i] === 3 && nal[i - 1] === 0 && nal[i - 2] === 0) continue;
    bytes.push(nal[i]);
  }
  let bit = 0;
  const u = (n) => {
    let value = 0;
    for (let k = 0; k < n; k++, bit++) {
      if ((bit >> 3) >= bytes.length) throw new Error('short');
      value = value * 2 + ((bytes[bit >> 3] >> (7 - (bit & 7))) & 1);
    }
    return value;
  };
  const ue = () => {
    let zeros = 0;
    while (u(1) === 0) if (++zeros > 31) throw new Error('bad');
    return (2 ** zeros) - 1 + u(zeros);
  };
  const se = () => { const k = ue(); return k % 2 ? (k + 1) / 2 : -k / 2; };
  try {
    const profile = u(8); u(16); ue();
    if ([100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135].includes(profile)) {
      const chroma = ue();
      if (chroma === 3) u(1);
      ue(); ue(); u(1);
      if (u(1)) {
        for (let i = 0; i < (chroma !== 3 ? 8 : 12); i++) {
          if (!u(1)) continue;
          let last = 8, next = 8;
          for (let j = 0; j < (i < 6 ? 16 : 64); j++) {
            if (next !== 0) next = (last + se() + 256) % 256;
            last = next === 0 ? last : next;
          }
        }
      }
    }
    ue();
    const pocType = ue();
    if (pocType === 0) ue();
    else if (pocType === 1) { u(1); se(); se(); const n = ue(); for (let i = 0; i < n; i++) se(); }
    ue(); u(1); ue(); ue();
    if (!u(1)) u(1);
    u(1);
    if (u(1)) { ue(); ue(); ue(); ue(); }
    if (!u(1)) return false; // no VUI
    if (u(1)) { if (u(8) === 255) u(32); }
    if (u(1)) u(1);
    if (!u(1)) return false; // no video signal type
    u(3); u(1);
    return u(1) === 1; // colour description present
  } catch (error) {
    return true; // unreadable: the browser's own reading stands
  }
}

function decoderConfig(codec, keyFrame) {
  const config = { codec: codecString(codec, keyFrame), optimizeForLatency: true };
  if (codec === CODEC.H264) {
    for (const nal of nalUnits(keyFrame)) {
      if ((nal[0] & 0x1f) === 7 && !spsStatesColours(nal)) {
        config.colorSpace = { primaries: 'smpte170m', transfer: 'smpte170m', matrix: 'smpte170m', fullRange: false };
      }
    }
  }
  return config;
}

// ---- A stream drawn into a canvas ----------------------------------------------------------

// Decodes one stream's frames into a canvas: WebCodecs for H.264 and H.265, images for Motion
// JPEG. `drawn(timeUs, arrivalMs)` is told of each picture drawn; `say(text)` of what cannot be.
class CanvasPlayer {
  constructor(canvas, drawn, say) {
    this.canvas = canvas;
    this.context = canvas.getContext('2d');
    this.drawn = drawn;
    this.say = say;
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
      .catch((error) => window.vlnetStats.errors.push(String(error)));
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
      this.say(`this browser cannot show ${CODEC_NAMES[frame.codec] || 'codec ' + frame.codec}`);
      return;
    }
    if (this.waitingForKey) {
      if (!frame.key) return;
      const config = decoderConfig(frame.codec, frame.data);
      const codec = JSON.stringify(config);
      if (codec !== this.decoderCodec) {
        const support = await VideoDecoder.isConfigSupported(config).catch(() => ({ supported: false }));
        if (!support.supported) {
          this.say(frame.codec === CODEC.H265 ? 'this browser cannot show H.265'
                                              : `this browser cannot decode ${config.codec}`);
          return;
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
            window.vlnetStats.errors.push(String(error));
            this.reset();
          },
        });
        this.decoder.configure(config);
        this.decoderCodec = codec;
      }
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
}

// ---- A view of the wall --------------------------------------------------------------------

class Tile {
  constructor(index) {
    this.index = index;
    this.element = document.getElementById('tile-template').content.firstElementChild.cloneNode(true);
    this.canvas = this.element.querySelector('canvas');
    this.screen = new CanvasPlayer(this.canvas, (timeUs, arrival) => this.drawn(arrival),
                                   (text) => this.setMessage(text));
    this.select = this.element.querySelector('.tile-camera');
    this.stateBadge = this.element.querySelector('.tile-state');
    this.info = this.element.querySelector('.tile-info');
    this.message = this.element.querySelector('.tile-message');
    this.motion = this.element.querySelector('.tile-motion');
    this.rec = this.element.querySelector('.tile-rec');
    this.camera = null; // the camera's name
    this.select.addEventListener('change', () => this.show(this.select.value || null));
    for (const button of this.element.querySelectorAll('.ptz')) {
      // The server knows the camera's number for each move.
      button.addEventListener('click', () => this.command('ptz', { move: button.dataset.ptz }));
    }
    for (const button of this.element.querySelectorAll('.record')) {
      button.addEventListener('click', () => {
        const on = !button.classList.contains('on');
        this.command('record', { kind: button.dataset.kind, on: on ? 1 : 0 });
      });
    }
    this.element.querySelector('.snapshot').addEventListener('click', () => {
      if (!this.camera) return;
      const link = document.createElement('a');
      link.href = `/api/cameras/${encodeURIComponent(this.camera)}/snapshot`;
      link.download = `${this.camera}.jpg`;
      link.click();
    });
    this.element.querySelector('.sound').addEventListener('click', () => {
      state.soundCamera = state.soundCamera === this.camera ? null : this.camera;
      startAudio();
      sendWatch();
      renderTiles();
    });
  }

  show(camera) {
    this.camera = camera;
    this.resetDecoder();
    this.screen.clear();
    this.setMessage('');
    sendWatch();
    this.render();
  }

  resetDecoder() {
    this.screen.reset();
  }

  setMessage(text) {
    this.message.textContent = text;
    this.message.hidden = !text;
  }

  async command(action, fields) {
    if (!this.camera) return;
    const query = new URLSearchParams(fields).toString();
    const answer = await fetch(`/api/cameras/${encodeURIComponent(this.camera)}/${action}?${query}`, { method: 'POST' });
    if (!answer.ok) {
      const body = await answer.json().catch(() => ({ error: answer.statusText }));
      this.setMessage(`${action}: ${body.error}`);
      setTimeout(() => this.setMessage(''), 4000);
    }
  }

  render() {
    const options = ['<option value="">(none)</option>'].concat(state.cameras.map((c) =>
      `<option value="${escapeHtml(c.name)}"${c.name === this.camera ? ' selected' : ''}>${escapeHtml(c.name)}</option>`));
    this.select.innerHTML = options.join('');
    const camera = state.cameras.find((c) => c.name === this.camera);
    if (!camera) {
      this.stateBadge.textContent = '';
      this.info.textContent = '';
      this.rec.hidden = true;
      return;
    }
    this.stateBadge.textContent = camera.state;
    this.stateBadge.title = camera.failure || '';
    const failure = camera.state !== 'playing' && camera.failure ? `: ${camera.failure}` : '';
    if (camera.state !== 'playing') this.setMessage(`${camera.state}${failure}`);
    else if (this.message.textContent.startsWith('connecting') || this.message.textContent.startsWith('lost') ||
             this.message.textContent.startsWith('retrying')) this.setMessage('');
    this.info.textContent = `${camera.width}x${camera.height} ${CODEC_NAMES[camera.codec] || camera.codec}` +
      ` ${camera.frameRate} fps ${camera.kbps} kbit/s`;
    this.rec.hidden = !(camera.recording || camera.alarmRecording);
    for (const button of this.element.querySelectorAll('.record')) {
      button.classList.toggle('on', button.dataset.kind === 'alarm' ? camera.alarmRecording : camera.recording);
    }
    this.element.querySelector('.sound').classList.toggle('on', state.soundCamera === this.camera);
  }

  drawn(arrival) {
    const index = this.cameraIndex();
    const stats = window.vlnetStats;
    stats.drawn[index] = (stats.drawn[index] || 0) + 1;
    if (arrival !== undefined) {
      const list = stats.latencies[index] || (stats.latencies[index] = []);
      list.push(Date.now() - arrival);
      if (list.length > 10000) list.shift();
    }
  }

  cameraIndex() {
    const camera = state.cameras.find((c) => c.name === this.camera);
    return camera ? camera.index : -1;
  }

  video(frame) {
    this.screen.video(frame);
  }
}

function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c]));
}

// ---- The wall ----------------------------------------------------------------------------

function buildWall(size) {
  const wall = document.getElementById('wall');
  const kept = state.tiles.map((t) => t.camera);
  for (const tile of state.tiles) tile.resetDecoder();
  state.tiles = [];
  wall.innerHTML = '';
  wall.className = `wall n${size}`;
  for (let i = 0; i < size; i++) {
    const tile = new Tile(i);
    tile.camera = i < kept.length ? kept[i] : (state.cameras[i] ? state.cameras[i].name : null);
    state.tiles.push(tile);
    wall.appendChild(tile.element);
  }
  renderTiles();
  sendWatch();
}

function renderTiles() {
  for (const tile of state.tiles) tile.render();
}

function sendWatch() {
  if (!state.socket || state.socket.readyState !== WebSocket.OPEN) return;
  const watched = new Set(state.tiles.map((t) => t.camera).filter(Boolean));
  const watch = [...watched].map((camera) => ({ camera, sound: camera === state.soundCamera }));
  state.socket.send(JSON.stringify({ type: 'watch', views: watch }));
}

// ---- Sound (16-bit PCM from the server, played with Web Audio) ----------------------------

function startAudio() {
  if (!state.audio) state.audio = new AudioContext();
  if (state.audio.state === 'suspended') state.audio.resume();
}

function playSound(frame) {
  const camera = state.cameras[frame.camera];
  if (!state.audio || !camera || camera.name !== state.soundCamera) return;
  const samples = new Int16Array(frame.data.buffer.slice(frame.data.byteOffset, frame.data.byteOffset + frame.data.byteLength));
  const buffer = state.audio.createBuffer(1, samples.length, frame.sampleRate || 8000);
  const channel = buffer.getChannelData(0);
  for (let i = 0; i < samples.length; i++) channel[i] = samples[i] / 32768;
  const source = state.audio.createBufferSource();
  source.buffer = buffer;
  source.connect(state.audio.destination);
  const now = state.audio.currentTime;
  if (state.audioTime < now || state.audioTime > now + 0.5) state.audioTime = now + 0.05;
  source.start(state.audioTime);
  state.audioTime += buffer.duration;
}

// ---- The connection ------------------------------------------------------------------------

function connect() {
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  const socket = new WebSocket(`${scheme}//${location.host}/ws`);
  socket.binaryType = 'arraybuffer';
  const badge = document.getElementById('connection');
  socket.onopen = () => {
    badge.textContent = 'connected';
    state.socket = socket;
    sendWatch();
  };
  socket.onclose = () => {
    badge.textContent = 'disconnected';
    state.socket = null;
    for (const tile of state.tiles) tile.resetDecoder();
    setTimeout(connect, 2000);
  };
  socket.onmessage = (message) => {
    if (typeof message.data === 'string') {
      text(JSON.parse(message.data));
      return;
    }
    const frame = readHeader(message.data);
    if (!frame) return;
    if (frame.kind === 1) {
      playSound(frame);
      return;
    }
    if (frame.camera === PLAYBACK_VIEW) {
      playbackScreen().video(frame);
      return;
    }
    const camera = state.cameras[frame.camera];
    if (!camera) return;
    const delivered = window.vlnetStats.delivered[frame.camera] || (window.vlnetStats.delivered[frame.camera] = []);
    delivered.push(Date.now() - frame.arrivalMs);
    if (delivered.length > 10000) delivered.shift();
    for (const tile of state.tiles) {
      if (tile.camera === camera.name) tile.video(frame);
    }
  };
}

function text(message) {
  if (message.type === 'cameras') {
    const first = state.cameras.length === 0;
    state.cameras = message.cameras;
    if (first) {
      for (let i = 0; i < state.tiles.length; i++) {
        if (!state.tiles[i].camera && state.cameras[i]) state.tiles[i].camera = state.cameras[i].name;
      }
      sendWatch();
    }
    renderTiles();
  } else if (message.type === 'event') {
    event(message);
  } else if (message.type === 'playback') {
    playbackStatus(message);
  }
}

function event(message) {
  window.vlnetStats.events.push(message);
  const list = document.getElementById('event-list');
  const item = document.createElement('li');
  const what = message.event === 'record' ? `recording (${message.value})` : `${message.event} ${message.value}`;
  item.textContent = `${message.time} ${message.camera}: ${what}`;
  list.prepend(item);
  while (list.children.length > 200) list.lastChild.remove();
  const count = document.getElementById('event-count');
  count.textContent = String(Number(count.textContent) + 1);
  if (message.event === 'motion' || message.event === 'alarm') {
    for (const tile of state.tiles) {
      if (tile.camera !== message.camera) continue;
      tile.motion.textContent = message.event;
      tile.motion.hidden = false;
      clearTimeout(tile.motionTimer);
      tile.motionTimer = setTimeout(() => { tile.motion.hidden = true; }, 5000);
    }
  }
}

// ---- Recordings ----------------------------------------------------------------------------

function today(hms) {
  const d = new Date();
  const p = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${hms}`;
}

async function search(event) {
  if (event) event.preventDefault();
  const form = new FormData(document.getElementById('search'));
  const query = new URLSearchParams();
  for (const [key, value] of form) if (value !== '') query.set(key, value);
  const status = document.getElementById('search-status');
  status.textContent = 'searching';
  const answer = await fetch(`/api/recordings?${query}`);
  const body = await answer.json();
  if (!answer.ok) {
    status.textContent = body.error;
    return;
  }
  state.results = body.recordings;
  status.textContent = `${state.results.length} found`;
  renderResults();
}

function renderResults() {
  const key = state.sortKey;
  const sorted = [...state.results].sort((a, b) => (a[key] < b[key] ? -1 : a[key] > b[key] ? 1 : 0) * (state.sortUp ? 1 : -1));
  const body = document.querySelector('#results tbody');
  body.innerHTML = '';
  for (const r of sorted) {
    const row = document.createElement('tr');
    row.innerHTML = `<td>${escapeHtml(r.name)}</td><td>${r.channel}</td><td>${r.type}</td>` +
      `<td>${escapeHtml(r.created)}</td><td>${escapeHtml(r.modified)}</td><td>${(r.bytes / 1048576).toFixed(1)} MiB</td>` +
      `<td><button class="play">play</button> <button class="play-mp4">play MP4</button> ` +
      `<a class="export" href="/api/recordings/${encodeURIComponent(r.id)}/export.mp4" download>MP4</a></td>`;
    row.querySelector('.play').addEventListener('click', () => play(r));
    row.querySelector('.play-mp4').addEventListener('click', () => playExport(r));
    body.appendChild(row);
  }
  for (const th of document.querySelectorAll('#results th[data-key]')) {
    th.classList.toggle('sorted', th.dataset.key === key);
    th.classList.toggle('up', th.dataset.key === key && state.sortUp);
  }
}

// ---- Playback of a recording, paced by the server -----------------------------------------

// The server plays the recording with a file client of its own and sends each frame as it plays
// it (view number PLAYBACK_VIEW); pause, step, the speeds and seek are commands to it.
const PLAYBACK_VIEW = 0xffff;

function playbackCommand(command) {
  if (state.socket && state.socket.readyState === WebSocket.OPEN) state.socket.send(JSON.stringify(command));
}

function playbackScreen() {
  if (!state.playback) {
    const stats = window.vlnetStats.playback;
    state.playback = new CanvasPlayer(document.getElementById('player-canvas'), (timeUs) => {
      stats.drawn += 1;
      stats.timeUs = timeUs;
      document.getElementById('player-time').textContent = seconds(timeUs / 1e6);
    }, (text) => { document.getElementById('player-status').textContent = text; });
  }
  return state.playback;
}

function seconds(value) {
  const whole = Math.floor(value);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}.${String(Math.floor((value - whole) * 10))}`;
}

const SPEEDS = { '-4': '1/16', '-3': '1/8', '-2': '1/4', '-1': '1/2', 0: '1', 1: '2', 2: '4', 3: '8', 4: '16' };

function playbackStatus(message) {
  const stats = window.vlnetStats.playback;
  stats.status = message;
  const status = document.getElementById('player-status');
  if (message.state === 'failed') {
    status.textContent = message.error;
    return;
  }
  status.textContent = `${message.state}, speed ${SPEEDS[message.speed] || message.speed}x`;
  const seek = document.getElementById('player-seek');
  seek.max = String(message.duration);
  if (!seek.matches(':active')) seek.value = String(message.position);
  document.getElementById('player-length').textContent = seconds(message.duration);
}

function play(recording) {
  document.getElementById('player').hidden = false;
  document.getElementById('player-title').textContent = recording.name;
  const screen = playbackScreen();
  screen.reset();
  screen.clear();
  window.vlnetStats.playback.drawn = 0;
  document.getElementById('player-status').textContent = 'opening';
  document.getElementById('player-canvas').hidden = false;
  document.getElementById('player-controls').hidden = false;
  const video = document.getElementById('player-video');
  video.hidden = true;
  video.pause();
  video.removeAttribute('src');
  playbackCommand({ type: 'play', recording: recording.id });
}

// The export, played by the browser itself.
function playExport(recording) {
  playbackCommand({ type: 'playback', action: 'stop' });
  document.getElementById('player').hidden = false;
  document.getElementById('player-title').textContent = recording.name;
  const video = document.getElementById('player-video');
  const status = document.getElementById('player-status');
  video.hidden = false;
  document.getElementById('player-canvas').hidden = true;
  document.getElementById('player-controls').hidden = true;
  status.textContent = 'exporting';
  video.onloadedmetadata = () => { status.textContent = `MP4, ${video.duration.toFixed(2)} s`; };
  video.onerror = () => { status.textContent = 'cannot be played'; };
  video.src = `/api/recordings/${encodeURIComponent(recording.id)}/export.mp4`;
}

// ---- Start ---------------------------------------------------------------------------------

function showPage(name) {
  for (const tab of document.querySelectorAll('.tab')) tab.classList.toggle('selected', tab.dataset.page === name);
  document.getElementById('page-live').hidden = name !== 'live';
  document.getElementById('page-recordings').hidden = name !== 'recordings';
  document.getElementById('wall-size-label').hidden = name !== 'live';
}

document.addEventListener('DOMContentLoaded', () => {
  for (const tab of document.querySelectorAll('.tab')) tab.addEventListener('click', () => showPage(tab.dataset.page));
  const size = document.getElementById('wall-size');
  const asked = Number(new URLSearchParams(location.search).get('wall'));
  if ([1, 4, 9, 16].includes(asked)) size.value = String(asked);
  size.addEventListener('change', () => buildWall(Number(size.value)));
  document.getElementById('search-from').value = today('00:00:00');
  document.getElementById('search-to').value = today('23:59:59');
  document.getElementById('search').addEventListener('submit', search);
  for (const th of document.querySelectorAll('#results th[data-key]')) {
    th.addEventListener('click', () => {
      state.sortUp = state.sortKey === th.dataset.key ? !state.sortUp : true;
      state.sortKey = th.dataset.key;
      renderResults();
    });
  }
  for (const button of document.querySelectorAll('#player-controls button[data-playback]')) {
    button.addEventListener('click', () => playbackCommand({ type: 'playback', action: button.dataset.playback }));
  }
  document.getElementById('player-seek').addEventListener('change', (e) => {
    playbackScreen().reset(); // the pictures start again at the key frame the server seeks to
    playbackCommand({ type: 'playback', action: 'seek', seconds: Number(e.target.value) });
  });
  buildWall(Number(size.value));
  connect();
});
