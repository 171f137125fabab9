// What the page measured, for the browser test and the latency bench, which open the page with
// `?stats` and read `window.vlnetStats`: per camera index, the pictures drawn and how long after
// their last packet reached the server (ms), how long after it each video frame reached the page
// (`delivered`); the events; the decoders' errors; the playback's pictures (their times, in
// order), the pieces of its sound the page queued (their times, in order) and its status; per
// camera index, the video frames that came (`frames`: which stream, whether a key frame, and
// when).
// A plain page keeps none of it (`silentStats`) and reports errors to the console.

const KEPT = 10000; // the latest measures of each camera

function note(lists, index, value) {
  const list = lists[index] || (lists[index] = []);
  list.push(value);
  if (list.length > KEPT) list.shift();
}

export function createStats() {
  return {
    drawn: {},
    latencies: {},
    delivered: {},
    frames: {},
    events: [],
    errors: [],
    playback: { drawn: 0, timeUs: -1, times: [], sound: 0, soundTimes: [], status: null },
    noteDrawn(index, arrivalMs) {
      this.drawn[index] = (this.drawn[index] || 0) + 1;
      if (arrivalMs !== undefined) note(this.latencies, index, Date.now() - arrivalMs);
    },
    noteDelivered(index, arrivalMs) {
      note(this.delivered, index, Date.now() - arrivalMs);
    },
    noteFrame(index, frame) {
      note(this.frames, index, { wall: frame.wall, key: frame.key, at: Date.now() });
    },
    noteEvent(message) {
      this.events.push(message);
    },
    noteError(error) {
      this.errors.push(String(error));
    },
    notePlaybackOpened() {
      this.playback.drawn = 0;
      this.playback.times = [];
      this.playback.sound = 0;
      this.playback.soundTimes = [];
    },
    notePlaybackSound(timeUs) {
      this.playback.sound += 1;
      this.playback.soundTimes.push(timeUs);
      if (this.playback.soundTimes.length > KEPT) this.playback.soundTimes.shift();
    },
    notePlaybackDrawn(timeUs) {
      this.playback.drawn += 1;
      this.playback.timeUs = timeUs;
      this.playback.times.push(timeUs);
      if (this.playback.times.length > KEPT) this.playback.times.shift();
    },
    notePlaybackStatus(message) {
      this.playback.status = message;
    },
  };
}

export const silentStats = Object.freeze({
  noteDrawn() {},
  noteDelivered() {},
  noteFrame() {},
  noteEvent() {},
  noteError(error) {
    console.error('vlnet:', error);
  },
  notePlaybackOpened() {},
  notePlaybackDrawn() {},
  notePlaybackSound() {},
  notePlaybackStatus() {},
});
