// The gateway's page: a wall of live views decoded by the browser (WebCodecs), the cameras'
// events and commands, and the recordings. The server sends each camera's frames as it received
// them; nothing is re-encoded on the way. This module wires the parts to the page and to the
// WebSocket; each part is handed what it uses.

import { KIND, PLAYBACK_VIEW, readHeader, readServerText } from './wire.js';
import { createStats, silentStats } from './stats.js';
import { Sound } from './sound.js';
import { Wall } from './wall.js';
import { EventList } from './events.js';
import { Recordings } from './recordings.js';
import { Playback } from './playback.js';
import { Timeline } from './timeline.js';
import { FindCameras } from './find.js';
import { Talk } from './talk.js';

const byId = (id) => document.getElementById(id);

// The WebSocket, opened again 2 s after it closes. `send` (a text, or an ArrayBuffer for the
// talk's samples) drops what comes while it is closed: each opening sends the wall's state anew.
class Link {
  constructor({ opened, closed, text, binary }) {
    this.socket = null;
    this.handlers = { opened, closed, text, binary };
  }

  connect() {
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    const socket = new WebSocket(`${scheme}//${location.host}/ws`);
    socket.binaryType = 'arraybuffer';
    socket.onopen = () => {
      this.socket = socket;
      this.handlers.opened();
    };
    socket.onclose = () => {
      this.socket = null;
      this.handlers.closed();
      setTimeout(() => this.connect(), 2000);
    };
    socket.onmessage = (message) => {
      if (typeof message.data === 'string') this.handlers.text(message.data);
      else this.handlers.binary(message.data);
    };
  }

  send(text) {
    if (this.socket && this.socket.readyState === WebSocket.OPEN) this.socket.send(text);
  }
}

function showPage(name, timeline) {
  for (const tab of document.querySelectorAll('.tab')) tab.classList.toggle('selected', tab.dataset.page === name);
  byId('page-live').hidden = name !== 'live';
  byId('page-recordings').hidden = name !== 'recordings';
  byId('page-timeline').hidden = name !== 'timeline';
  byId('page-find').hidden = name !== 'find';
  byId('wall-size-label').hidden = name !== 'live';
  if (name === 'timeline') timeline.show();
}

function start() {
  const options = new URLSearchParams(location.search);
  // Only a page opened for the tests keeps its measures where they can read them.
  const stats = options.has('stats') ? createStats() : silentStats;
  if (stats !== silentStats) window.vlnetStats = stats;
  // How pictures go on the screen: the browser's best unless `draw` names one (presenters.js).
  const draw = options.get('draw');

  let link = null;
  const send = (text) => link.send(text);
  let wall = null;
  const talk = new Talk({ sendText: send, sendBinary: send, changed: () => wall && wall.render() });
  wall = new Wall({ element: byId('wall'), template: byId('tile-template'), send, sound: new Sound(), stats, talk, draw });
  const events = new EventList(byId('event-list'), byId('event-count'));
  let timeline = null;
  const playback = new Playback({
    panel: byId('player'), title: byId('player-title'), canvas: byId('player-canvas'),
    video: byId('player-video'), controls: byId('player-controls'), seek: byId('player-seek'),
    time: byId('player-time'), length: byId('player-length'), status: byId('player-status'),
    decoder: byId('player-decoder'),
    sound: byId('player-sound'),
  }, { send, stats, draw, playing: (camera, at) => timeline.cursor(camera, at) });
  timeline = new Timeline({
    bar: byId('timeline-bar'), jump: byId('timeline-jump'), range: byId('timeline-range'),
    status: byId('timeline-status'), exportButton: byId('timeline-export'),
    ticks: byId('timeline-ticks'), rows: byId('timeline-rows'), thumb: byId('timeline-thumb'),
  }, {
    playAt: (camera, at) => playback.playAt(camera, at),
    playRange: (camera, from, to) => playback.playRange(camera, from, to),
  });
  new FindCameras({
    token: byId('find-token'), search: byId('find-search'), status: byId('find-status'),
    list: document.querySelector('#found tbody'), form: byId('find-add'),
  });
  new Recordings({ form: byId('search'), status: byId('search-status'), table: byId('results') }, {
    play: (recording) => playback.play(recording),
    playExport: (recording) => playback.playExport(recording),
  });

  const badge = byId('connection');
  link = new Link({
    opened: () => {
      badge.textContent = 'connected';
      wall.watch();
    },
    closed: () => {
      badge.textContent = 'disconnected';
      wall.resetDecoders();
      talk.dropped();
    },
    text: (text) => {
      const message = readServerText(text);
      if (!message) return;
      if (message.type === 'cameras') {
        wall.setCameras(message.cameras);
      } else if (message.type === 'event') {
        stats.noteEvent(message);
        events.add(message);
        if (message.event === 'motion' || message.event === 'alarm') wall.flag(message);
      } else if (message.type === 'playback') {
        playback.status(message);
      } else if (message.type === 'talk') {
        talk.answer(message);
      }
    },
    binary: (buffer) => {
      const frame = readHeader(buffer);
      if (!frame) return;
      const played = frame.camera === PLAYBACK_VIEW;
      if (frame.kind === KIND.SOUND) (played ? playback : wall).soundFrame(frame);
      else if (played) playback.video(frame);
      else wall.video(frame);
    },
  });

  for (const tab of document.querySelectorAll('.tab')) tab.addEventListener('click', () => showPage(tab.dataset.page, timeline));
  const size = byId('wall-size');
  const asked = Number(options.get('wall'));
  if ([1, 4, 9, 16].includes(asked)) size.value = String(asked);
  size.addEventListener('change', () => wall.build(Number(size.value)));
  wall.build(Number(size.value));
  link.connect();
}

// A module runs after the document is parsed.
start();
