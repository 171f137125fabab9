// The wall of live views: one tile per view, each showing the camera chosen for it, with its
// state, its commands (pan/tilt/zoom, recording, snapshot, sound, talk, full window) and its
// motion badge. The wall tells the server each view's size; the server chooses the camera's
// stream for it (its smaller wall stream while that is large enough) and switches at a key
// frame.

import { codecName, watchText } from './wire.js';
import { CanvasPlayer, showDecoder } from './player.js';
import { escapeHtml } from './html.js';
import { swipeMove } from './swipe.js';

// One view. It knows the camera's name only; what the wall knows of the cameras comes in with
// each render, and what the tile's buttons change goes back through `changed` and `soundAsked`.
class Tile {
  constructor(element, { changed, soundAsked, stats, talk, streamChanged, draw }) {
    this.element = element;
    this.camera = null; // the camera's name
    this.index = -1;    // the camera's number on the wire, -1 for none
    this.wallStream = null; // whether the frames shown are the camera's wall stream; null: none yet
    this.changed = changed;
    this.streamChanged = streamChanged;
    this.select = element.querySelector('.tile-camera');
    this.stateBadge = element.querySelector('.tile-state');
    this.info = element.querySelector('.tile-info');
    this.message = element.querySelector('.tile-message');
    this.motion = element.querySelector('.tile-motion');
    this.rec = element.querySelector('.tile-rec');
    this.motionTimer = null;
    this.screen = new CanvasPlayer(element.querySelector('canvas'), {
      drawn: (timeUs, arrival) => stats.noteDrawn(this.index, arrival),
      say: (text) => this.setMessage(text),
      failed: (error) => stats.noteError(error),
      named: (name) => showDecoder(element.querySelector('.tile-decoder'), name),
      draw,
    });
    this.select.addEventListener('change', () => this.show(this.select.value || null));
    // The server knows the camera's command for each move. A held button moves the camera
    // until it is let go (an ONVIF camera moves while asked; a maker's camera takes a step and
    // the release is nothing to it); a click without a pointer (keys) is a press and release.
    // Each command waits for the one before, so a stop never overtakes its move.
    this.ptzQueue = Promise.resolve();
    this.held = null;
    const ptz = (move) => { this.ptzQueue = this.ptzQueue.then(() => this.command('ptz', { move })); };
    for (const button of element.querySelectorAll('.ptz')) {
      button.addEventListener('pointerdown', () => { this.held = button; ptz(button.dataset.ptz); });
      for (const end of ['pointerup', 'pointerleave', 'pointercancel']) {
        button.addEventListener(end, () => {
          if (this.held !== button) return;
          this.held = null;
          ptz('stop');
        });
      }
      button.addEventListener('click', (event) => {
        if (event.detail !== 0) return; // the pointer's own press and release did it
        ptz(button.dataset.ptz);
        ptz('stop');
      });
    }
    this.presets = element.querySelector('.presets');
    this.presetGo = element.querySelector('.preset-go');
    this.presetsOf = null; // the camera whose presets the list holds
    this.presetGo.addEventListener('click', () => {
      if (this.presets.value) this.command('preset', { token: this.presets.value });
    });
    for (const button of element.querySelectorAll('.record')) {
      button.addEventListener('click', () => {
        const on = !button.classList.contains('on');
        this.command('record', { kind: button.dataset.kind, on: on ? 1 : 0 });
      });
    }
    element.querySelector('.snapshot').addEventListener('click', () => {
      if (!this.camera) return;
      const link = document.createElement('a');
      link.href = `/api/cameras/${encodeURIComponent(this.camera)}/snapshot`;
      link.download = `${this.camera}.jpg`;
      link.click();
    });
    element.querySelector('.sound').addEventListener('click', () => soundAsked(this.camera));
    this.talk = talk;
    this.talkButton = element.querySelector('.talk');
    this.talkButton.addEventListener('click', () => {
      if (this.camera && this.index >= 0) talk.press(this.camera, this.index);
    });
    element.querySelector('.full').addEventListener('click', () => this.toggleFull());
    // On the picture, whichever element shows it (the canvas, or a presenter's own beside it).
    const onPicture = (handler) => (e) => {
      if (e.target.parentElement === element && ['CANVAS', 'VIDEO'].includes(e.target.tagName)) handler(e);
    };
    element.addEventListener('dblclick', onPicture(() => this.toggleFull()));
    this.swipeFrom = null;
    element.addEventListener('pointerdown', onPicture((e) => { this.swipeFrom = { x: e.clientX, y: e.clientY }; }));
    element.addEventListener('pointercancel', () => { this.swipeFrom = null; });
    element.addEventListener('pointerup', onPicture((e) => {
      const move = this.swipeFrom && swipeMove(e.clientX - this.swipeFrom.x, e.clientY - this.swipeFrom.y);
      this.swipeFrom = null;
      if (move) this.command('ptz', { move });
    }));
  }

  // The talk button: hidden for a camera without talk; what this page's talk does, or that
  // another page talks to the camera.
  renderTalk(camera) {
    const button = this.talkButton;
    button.hidden = !camera || !camera.talk;
    if (button.hidden) return;
    const state = this.talk.stateFor(camera.name);
    const labels = { idle: 'talk', asking: 'talk…', talking: 'talking', busy: 'busy', unavailable: 'no talk', refused: 'no mic' };
    button.textContent = state === 'idle' && camera.talkBusy ? 'talk (busy)' : labels[state];
    button.dataset.state = state;
    button.classList.toggle('on', state === 'talking');
    button.title = this.talk.why || 'talk to the camera (press again to stop)';
    if (state === 'busy' || state === 'unavailable' || state === 'refused') {
      this.setMessage(`talk: ${this.talk.why || state}`);
    } else if (state === 'talking' && !camera.talkConnected && Date.now() - this.talk.since > 5000) {
      this.setMessage('talk: the camera does not answer the talk request');
    } else if (this.message.textContent.startsWith('talk:')) {
      this.setMessage('');
    }
  }

  // The presets of a camera that lists them (an ONVIF camera), asked once it is shown.
  async loadPresets(camera) {
    this.presetsOf = camera.name;
    const answer = await fetch(`/api/cameras/${encodeURIComponent(camera.name)}/presets`);
    const body = await answer.json().catch(() => ({ error: answer.statusText }));
    if (this.camera !== camera.name) return;
    if (!answer.ok) {
      this.presets.title = `presets: ${body.error}`;
      return;
    }
    this.presets.innerHTML = body.presets.map((p) =>
      `<option value="${escapeHtml(p.token)}">${escapeHtml(p.name || p.token)}</option>`).join('');
    this.presets.title = 'presets';
  }

  toggleFull(on = !this.element.classList.contains('full')) {
    this.element.classList.toggle('full', on);
    this.element.querySelector('.full').classList.toggle('on', on);
  }

  // The view's size in the screen's pixels, which the server picks the stream by.
  viewSize() {
    const ratio = window.devicePixelRatio || 1;
    return { width: Math.round(this.element.clientWidth * ratio),
             height: Math.round(this.element.clientHeight * ratio) };
  }

  // A frame for this view: a change of stream (the server switches at a key frame) starts the
  // decoder again, on that key frame; the last picture stays until the new one is drawn.
  video(frame) {
    if (this.wallStream !== null && this.wallStream !== frame.wall) this.screen.reset();
    const changed = this.wallStream !== frame.wall;
    this.wallStream = frame.wall;
    this.screen.video(frame);
    if (changed) this.streamChanged();
  }

  show(camera) {
    this.camera = camera;
    this.presetsOf = null;
    this.presets.innerHTML = '';
    this.wallStream = null;
    this.screen.reset();
    this.screen.clear();
    this.setMessage('');
    this.changed();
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

  render(cameras, soundCamera) {
    const options = ['<option value="">(none)</option>'].concat(cameras.map((c) =>
      `<option value="${escapeHtml(c.name)}"${c.name === this.camera ? ' selected' : ''}>${escapeHtml(c.name)}</option>`));
    this.select.innerHTML = options.join('');
    const camera = cameras.find((c) => c.name === this.camera);
    this.index = camera ? camera.index : -1;
    if (!camera) {
      this.presets.hidden = true;
      this.presetGo.hidden = true;
      this.renderTalk(camera);
      this.stateBadge.textContent = '';
      this.info.textContent = '';
      this.rec.hidden = true;
      return;
    }
    this.presets.hidden = !camera.presets;
    this.presetGo.hidden = !camera.presets;
    if (camera.presets && camera.state === 'playing' && this.presetsOf !== camera.name) {
      this.loadPresets(camera);
    }
    this.stateBadge.textContent = camera.state;
    this.stateBadge.title = camera.failure || '';
    const failure = camera.state !== 'playing' && camera.failure ? `: ${camera.failure}` : '';
    const said = this.message.textContent;
    if (camera.state !== 'playing') this.setMessage(`${camera.state}${failure}`);
    else if (['connecting', 'lost', 'retrying', 'idle'].some((s) => said.startsWith(s))) this.setMessage('');
    // The figures of the stream this view is shown.
    const shown = this.wallStream && camera.wall ? camera.wall : camera;
    this.info.textContent = `${shown.width}x${shown.height} ${codecName(shown.codec)}` +
      ` ${shown.frameRate} fps ${shown.kbps} kbit/s${shown === camera ? '' : ' (wall stream)'}`;
    this.rec.hidden = !(camera.recording || camera.alarmRecording);
    for (const button of this.element.querySelectorAll('.record')) {
      button.classList.toggle('on', button.dataset.kind === 'alarm' ? camera.alarmRecording : camera.recording);
    }
    this.element.querySelector('.sound').classList.toggle('on', soundCamera === this.camera);
    this.renderTalk(camera); // last: a talk's trouble is said over the camera's state
  }

  flag(event) {
    this.motion.textContent = event;
    this.motion.hidden = false;
    clearTimeout(this.motionTimer);
    this.motionTimer = setTimeout(() => { this.motion.hidden = true; }, 5000);
  }
}

export class Wall {
  // `element`: the wall; `template`: a tile's <template>; `send(text)`: to the server, when
  // connected; `sound`: the Sound; `stats`: see stats.js; `talk`: the page's Talk (talk.js);
  // `draw`: the page's choice of presenter, if any (presenters.js).
  constructor({ element, template, send, sound, stats, talk, draw = null }) {
    this.element = element;
    this.talk = talk;
    this.template = template;
    this.send = send;
    this.sound = sound;
    this.stats = stats;
    this.draw = draw;
    this.cameras = []; // from the server, by index
    this.tiles = [];
    this.sentSizes = '';
    this.resizeTimer = null;
    // A view's size changes with the window, the wall's size and full window: the server is
    // told once it settles.
    this.observer = new ResizeObserver(() => {
      clearTimeout(this.resizeTimer);
      this.resizeTimer = setTimeout(() => this.resized(), 200);
    });
    document.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') for (const tile of this.tiles) tile.toggleFull(false);
    });
  }

  resized() {
    if (JSON.stringify(this.tiles.map((t) => t.viewSize())) !== this.sentSizes) this.watch();
  }

  build(size) {
    const kept = this.tiles.map((t) => t.camera);
    for (const tile of this.tiles) tile.screen.reset();
    this.observer.disconnect();
    this.tiles = [];
    this.element.innerHTML = '';
    this.element.className = `wall n${size}`;
    for (let i = 0; i < size; i++) {
      const tile = new Tile(this.template.content.firstElementChild.cloneNode(true), {
        changed: () => this.changed(),
        soundAsked: (camera) => this.soundAsked(camera),
        stats: this.stats,
        talk: this.talk,
        streamChanged: () => this.render(),
        draw: this.draw,
      });
      tile.camera = i < kept.length ? kept[i] : (this.cameras[i] ? this.cameras[i].name : null);
      this.tiles.push(tile);
      this.element.appendChild(tile.element);
      this.observer.observe(tile.element);
    }
    this.render();
    this.watch();
  }

  // The server's list of cameras. The first one fills the views not chosen yet.
  setCameras(cameras) {
    const first = this.cameras.length === 0;
    this.cameras = cameras;
    if (first) {
      this.tiles.forEach((tile, i) => {
        if (!tile.camera && cameras[i]) tile.camera = cameras[i].name;
      });
      this.watch();
    }
    this.render();
  }

  render() {
    for (const tile of this.tiles) tile.render(this.cameras, this.sound.camera);
  }

  // Tells the server which cameras the wall shows and which one is heard.
  watch() {
    const sizes = this.tiles.map((t) => t.viewSize());
    this.sentSizes = JSON.stringify(sizes);
    this.send(watchText(this.tiles.map((t) => t.camera), this.sound.camera, sizes));
  }

  changed() {
    this.watch();
    this.render();
  }

  soundAsked(camera) {
    this.sound.camera = this.sound.camera === camera ? null : camera;
    this.sound.start();
    this.changed();
  }

  video(frame) {
    const camera = this.cameras[frame.camera];
    if (!camera) return;
    this.stats.noteDelivered(frame.camera, frame.arrivalMs);
    this.stats.noteFrame(frame.camera, frame);
    for (const tile of this.tiles) {
      if (tile.camera === camera.name) tile.video(frame);
    }
  }

  soundFrame(frame) {
    const camera = this.cameras[frame.camera];
    if (camera) this.sound.play(frame, camera.name);
  }

  flag(message) {
    for (const tile of this.tiles) {
      if (tile.camera === message.camera) tile.flag(message.event);
    }
  }

  resetDecoders() {
    for (const tile of this.tiles) tile.screen.reset();
  }
}
