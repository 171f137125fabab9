// The timeline's time axis, pure: a range of wall-clock time (ms since 1970) over a width in
// pixels, zoomed from 30 days down to one minute around a moment, moved, and its ticks.

export const MINUTE = 60 * 1000;
export const HOUR = 60 * MINUTE;
export const DAY = 24 * HOUR;
export const SHORTEST = MINUTE;
export const LONGEST = 30 * DAY;

// The tick steps, finest first: a step is used when its ticks lie at least MIN_TICK_PX apart.
const STEPS = [
  1000, 5000, 10000, 30000, MINUTE, 5 * MINUTE, 10 * MINUTE, 30 * MINUTE, HOUR, 3 * HOUR,
  6 * HOUR, 12 * HOUR, DAY, 2 * DAY, 7 * DAY,
];
const MIN_TICK_PX = 80;

export class TimeAxis {
  // [start, end) over `width` pixels; the span is held between SHORTEST and LONGEST.
  constructor(start, end, width) {
    this.width = Math.max(1, width);
    const span = Math.min(LONGEST, Math.max(SHORTEST, end - start));
    const middle = (start + end) / 2;
    this.start = Math.round(middle - span / 2);
    this.end = this.start + span;
  }

  get span() {
    return this.end - this.start;
  }

  x(time) {
    return ((time - this.start) / this.span) * this.width;
  }

  time(x) {
    return Math.round(this.start + (x / this.width) * this.span);
  }

  // The milliseconds one pixel covers: the server merges what lies closer (its resolution).
  resolution() {
    return Math.max(1, Math.floor(this.span / this.width));
  }

  // Zoomed by `factor` (below 1: in) keeping `around` at the same place on the screen.
  zoom(factor, around = (this.start + this.end) / 2) {
    const span = Math.min(LONGEST, Math.max(SHORTEST, this.span * factor));
    const share = (around - this.start) / this.span;
    const start = Math.round(around - share * span);
    return new TimeAxis(start, start + span, this.width);
  }

  // Moved by `ms` (later for a positive one).
  move(ms) {
    return new TimeAxis(this.start + ms, this.end + ms, this.width);
  }

  // The same span with `time` in the middle: the jump to a date and time.
  centredOn(time) {
    return new TimeAxis(time - this.span / 2, time + this.span / 2, this.width);
  }

  withWidth(width) {
    return new TimeAxis(this.start, this.end, width);
  }

  // The ticks: { step, times }, every `step` ms in local time (a day's ticks at local midnight).
  ticks(offsetMinutes = new Date(this.start).getTimezoneOffset()) {
    const step = STEPS.find((s) => (s / this.span) * this.width >= MIN_TICK_PX) || STEPS[STEPS.length - 1];
    const shift = -offsetMinutes * MINUTE; // local time less UTC
    const first = Math.ceil((this.start + shift) / step) * step - shift;
    const times = [];
    for (let t = first; t < this.end; t += step) times.push(t);
    return { step, times };
  }
}

// A tick's label: the date at a day's step and longer, the time of day below it, with seconds
// below a minute's.
export function tickLabel(time, step) {
  const d = new Date(time);
  const p = (n) => String(n).padStart(2, '0');
  if (step >= DAY) return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
  const hm = `${p(d.getHours())}:${p(d.getMinutes())}`;
  return step < MINUTE ? `${hm}:${p(d.getSeconds())}` : hm;
}

// The value of a datetime-local field ("2024-05-01T13:45", seconds optional) as ms since 1970
// in local time; null for anything else.
export function parseLocalMoment(text) {
  const m = /^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(?::(\d{2}))?$/.exec(String(text).trim());
  if (!m) return null;
  const [year, month, day, hour, minute, second] = m.slice(1).map((v) => Number(v || 0));
  const d = new Date(year, month - 1, day, hour, minute, second);
  if (d.getMonth() !== month - 1 || d.getDate() !== day || hour > 23 || minute > 59 || second > 59) return null;
  return d.getTime();
}
