// The timeline page: every camera's recordings on one time axis, a row each (spans, gaps, event
// marks, as the server merged them for the zoom), zoomed by the wheel and the buttons from 30
// days to a minute, moved, and jumped to a date and time. Hovering a recorded moment shows its
// segment's thumbnail; a click plays the camera from that moment; a drag selects a range to
// export.

import { HOUR, TimeAxis, parseLocalMoment, tickLabel } from './timeline_axis.js';
import { layOut, recordedAt, selection, timelineQuery } from './timeline_draw.js';
import { escapeHtml } from './html.js';

const HOVER_MS = 150;
const REFRESH_MS = 15000; // a shown timeline that reaches now is asked again, as segments close

export class Timeline {
  // `elements`: bar (the form), jump, range, status, exportButton, ticks, rows, thumb;
  // `playAt(camera, ms)`, `playRange(camera, from, to)`: to the player.
  constructor(elements, { playAt, playRange }) {
    this.e = elements;
    this.playAt = playAt;
    this.playRange = playRange;
    const now = Date.now();
    this.axis = new TimeAxis(now - HOUR, now, 800);
    this.answer = null;
    this.asked = 0; // the newest request's number: older answers are passed over
    this.picked = null; // { camera, from, to }
    this.hover = { timer: 0, key: '' };
    this.cursorAt = null; // { camera, time }
    this.wire();
    setInterval(() => {
      const page = this.e.rows.closest('.page');
      if (page && !page.hidden && this.axis.end > Date.now() - this.axis.span / 10) this.load();
    }, REFRESH_MS);
  }

  wire() {
    const { bar, jump, exportButton, rows } = this.e;
    bar.addEventListener('submit', (event) => {
      event.preventDefault();
      const time = parseLocalMoment(jump.value);
      if (time === null) {
        this.say('the date and time are YYYY-MM-DD HH:MM(:SS)');
        return;
      }
      this.setAxis(this.axis.centredOn(time));
    });
    for (const button of bar.querySelectorAll('button[data-zoom]')) {
      button.addEventListener('click', () => this.setAxis(this.axis.zoom(button.dataset.zoom === 'in' ? 0.5 : 2)));
    }
    for (const button of bar.querySelectorAll('button[data-move]')) {
      button.addEventListener('click', () => this.setAxis(this.axis.move(Number(button.dataset.move) * this.axis.span / 2)));
    }
    bar.querySelector('button[data-now]').addEventListener('click', () => {
      this.setAxis(this.axis.centredOn(Date.now() - this.axis.span / 2));
    });
    exportButton.addEventListener('click', () => {
      if (this.picked) this.playRange(this.picked.camera, this.picked.from, this.picked.to);
    });
    rows.addEventListener('wheel', (event) => {
      const track = event.target.closest('.tl-track');
      if (!track) return;
      event.preventDefault();
      const around = this.timeAt(track, event.clientX);
      this.setAxis(this.axis.zoom(event.deltaY > 0 ? 1.5 : 1 / 1.5, around));
    }, { passive: false });
    rows.addEventListener('mousedown', (event) => this.press(event, 'mouse'));
    // A finger taps to play and drags sideways to pick a range (tracks scroll the page only
    // up and down); its pointer events are taken, so no mouse events follow them.
    rows.addEventListener('pointerdown', (event) => {
      if (event.pointerType === 'touch') this.press(event, 'pointer');
    });
    rows.addEventListener('mousemove', (event) => this.moved(event));
    rows.addEventListener('mouseleave', () => this.hideThumb());
  }

  // The page is shown: its width is known now.
  show() {
    this.setAxis(this.axis);
  }

  say(text) {
    this.e.status.textContent = text;
  }

  trackWidth() {
    const track = this.e.rows.querySelector('.tl-track');
    return Math.max(100, track ? track.clientWidth : this.e.rows.clientWidth - 120);
  }

  timeAt(track, clientX) {
    const rect = track.getBoundingClientRect();
    return this.axis.time(clientX - rect.left);
  }

  setAxis(axis) {
    this.axis = axis.withWidth(this.trackWidth());
    this.e.range.textContent = `${new Date(this.axis.start).toLocaleString()} to ${new Date(this.axis.end).toLocaleString()}`;
    this.load();
  }

  async load() {
    const number = ++this.asked;
    let answer = null;
    let error = '';
    try {
      const reply = await fetch(`/api/timeline?${timelineQuery(this.axis)}`);
      const body = await reply.json();
      if (reply.ok) answer = body;
      else error = body.error || `the server said ${reply.status}`;
    } catch (e) {
      error = `no answer: ${e.message}`;
    }
    if (number !== this.asked) return;
    this.answer = answer;
    this.say(answer ? '' : error);
    this.render();
  }

  render() {
    const { ticks, rows } = this.e;
    const { step, times } = this.axis.ticks();
    ticks.innerHTML = times.map((t) => `<span class="tl-tick" style="left:${this.axis.x(t).toFixed(1)}px">${escapeHtml(tickLabel(t, step))}</span>`).join('');
    rows.innerHTML = layOut(this.answer, this.axis).map((row) => {
      const boxes = row.boxes.map((b) => `<div class="tl-box tl-${b.kind}" data-start="${b.start}" data-end="${b.end}"`
        + `${b.event ? ` data-event="${escapeHtml(b.event)}" title="${escapeHtml(`${b.event} x${b.count}`)}"` : ''}`
        + ` style="left:${b.left.toFixed(1)}px;width:${b.width.toFixed(1)}px"></div>`).join('');
      return `<div class="tl-row" data-camera="${escapeHtml(row.camera)}"><span class="tl-name">${escapeHtml(row.camera)}</span>`
        + `<div class="tl-track">${boxes}<div class="tl-pick" hidden></div><div class="tl-cursor" hidden></div></div></div>`;
    }).join('');
    this.showPick();
    this.showCursor();
  }

  // `kind`: 'mouse', or 'pointer' for a finger.
  press(event, kind) {
    const track = event.target.closest('.tl-track');
    if (!track || event.button !== 0) return;
    event.preventDefault();
    const camera = track.parentElement.dataset.camera;
    const from = this.timeAt(track, event.clientX);
    const cancel = () => {
      document.removeEventListener(`${kind}up`, up);
      document.removeEventListener(`${kind}move`, drag);
      document.removeEventListener('pointercancel', cancel);
    };
    const up = (release) => {
      cancel();
      const range = selection(from, this.timeAt(track, release.clientX), Math.max(1000, this.axis.resolution() * 3));
      if (range) {
        this.picked = { camera, ...range };
        this.e.exportButton.disabled = false;
        this.showPick();
      } else {
        this.playAt(camera, from);
      }
    };
    const drag = (move) => {
      const range = selection(from, this.timeAt(track, move.clientX), 1);
      if (range) {
        this.picked = { camera, ...range };
        this.showPick();
      }
    };
    document.addEventListener(`${kind}up`, up);
    document.addEventListener(`${kind}move`, drag);
    if (kind === 'pointer') document.addEventListener('pointercancel', cancel);
  }

  showPick() {
    for (const pick of this.e.rows.querySelectorAll('.tl-pick')) {
      const camera = pick.closest('.tl-row').dataset.camera;
      const shown = this.picked && this.picked.camera === camera;
      pick.hidden = !shown;
      if (shown) {
        const left = Math.max(0, this.axis.x(this.picked.from));
        pick.style.left = `${left}px`;
        pick.style.width = `${Math.max(1, Math.min(this.axis.width, this.axis.x(this.picked.to)) - left)}px`;
      }
    }
  }

  // The moment being played, drawn on its camera's row.
  cursor(camera, time) {
    this.cursorAt = camera ? { camera, time } : null;
    this.showCursor();
  }

  showCursor() {
    for (const mark of this.e.rows.querySelectorAll('.tl-cursor')) {
      const camera = mark.closest('.tl-row').dataset.camera;
      const at = this.cursorAt && this.cursorAt.camera === camera ? this.axis.x(this.cursorAt.time) : -1;
      mark.hidden = at < 0 || at > this.axis.width;
      if (!mark.hidden) mark.style.left = `${at}px`;
    }
  }

  moved(event) {
    const track = event.target.closest('.tl-track');
    if (!track || event.buttons !== 0) return;
    const camera = track.parentElement.dataset.camera;
    const time = this.timeAt(track, event.clientX);
    const { thumb } = this.e;
    thumb.style.left = `${event.clientX + 12}px`;
    thumb.style.top = `${event.clientY + 12}px`;
    clearTimeout(this.hover.timer);
    if (!recordedAt(this.answer, camera, time)) {
      this.hideThumb();
      return;
    }
    this.hover.timer = setTimeout(() => this.thumbnail(camera, time), HOVER_MS);
  }

  // The thumbnail of the segment that holds `time`; a plain placeholder when it has none.
  async thumbnail(camera, time) {
    const { thumb } = this.e;
    const query = new URLSearchParams({ camera, from: String(time), to: String(time + 1) });
    let id = null;
    try {
      const reply = await fetch(`/api/segments?${query}`);
      const segments = reply.ok ? (await reply.json()).segments : [];
      const holding = segments.find((s) => s.start <= time && time < s.end) || segments[0];
      id = holding ? holding.id : null;
    } catch {
      id = null;
    }
    thumb.hidden = false;
    thumb.title = new Date(time).toLocaleString();
    if (id === null) {
      thumb.classList.add('placeholder');
      return;
    }
    const key = `${id}`;
    if (this.hover.key === key) return;
    this.hover.key = key;
    thumb.classList.remove('placeholder');
    thumb.onerror = () => thumb.classList.add('placeholder');
    thumb.src = `/api/segments/${encodeURIComponent(id)}/thumbnail`;
  }

  hideThumb() {
    clearTimeout(this.hover.timer);
    this.e.thumb.hidden = true;
  }
}
