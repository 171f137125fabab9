// The timeline's pure parts: the time axis (pixels and times both ways, zoom about a moment held
// between a minute and 30 days, moves, ticks at local whole steps, the jump field), and what is
// drawn from the server's answer.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import {
  DAY, HOUR, LONGEST, MINUTE, SHORTEST, TimeAxis, parseLocalMoment, tickLabel,
} from '../../tools/serve/web/timeline_axis.js';
import { layOut, recordedAt, selection, timelineQuery } from '../../tools/serve/web/timeline_draw.js';

const T0 = 1_700_000_000_000;

describe('time axis', () => {
  test('pixels and times map both ways, and a pixel is the resolution', () => {
    const axis = new TimeAxis(T0, T0 + HOUR, 1200);
    assert.equal(axis.x(T0), 0);
    assert.equal(axis.x(T0 + HOUR), 1200);
    assert.equal(axis.x(T0 + HOUR / 4), 300);
    assert.equal(axis.time(300), T0 + HOUR / 4);
    assert.equal(axis.resolution(), 3000);
  });

  test('zoom keeps the moment under the pointer in place and stays within a minute and 30 days', () => {
    const axis = new TimeAxis(T0, T0 + HOUR, 1000);
    const around = T0 + HOUR / 4;
    const zoomed = axis.zoom(0.5, around);
    assert.equal(zoomed.span, HOUR / 2);
    assert.ok(Math.abs(zoomed.x(around) - axis.x(around)) < 0.01);
    let inward = axis;
    for (let i = 0; i < 20; i += 1) inward = inward.zoom(0.5, around);
    assert.equal(inward.span, SHORTEST);
    assert.ok(inward.start <= around && around < inward.end);
    let outward = axis;
    for (let i = 0; i < 20; i += 1) outward = outward.zoom(2);
    assert.equal(outward.span, LONGEST);
    assert.equal(new TimeAxis(T0, T0 + 60 * DAY, 800).span, LONGEST);
    assert.equal(new TimeAxis(T0, T0 + 5, 800).span, MINUTE);
  });

  test('moves and jumps keep the span', () => {
    const axis = new TimeAxis(T0, T0 + HOUR, 1000);
    assert.deepEqual([axis.move(HOUR).start, axis.move(HOUR).span], [T0 + HOUR, HOUR]);
    const jumped = axis.centredOn(T0 + DAY);
    assert.equal(jumped.span, HOUR);
    assert.equal(jumped.start, T0 + DAY - HOUR / 2);
  });

  test('ticks lie at whole local steps at least 80 px apart', () => {
    const cases = [
      // span, width, offset (minutes), step
      [HOUR, 1200, 0, 5 * MINUTE],
      [MINUTE, 1200, 0, 5000],
      [30 * DAY, 1200, 0, 2 * DAY],
      [DAY, 1200, -120, 3 * HOUR],
    ];
    for (const [span, width, offset, step] of cases) {
      const axis = new TimeAxis(T0 + 12345, T0 + 12345 + span, width);
      const ticks = axis.ticks(offset);
      assert.equal(ticks.step, step, `${span} over ${width}`);
      assert.ok(ticks.times.length > 1);
      for (const t of ticks.times) {
        assert.ok(t >= axis.start && t < axis.end);
        assert.equal((t - offset * MINUTE) % step, 0, 'a whole local step');
      }
      assert.ok(axis.x(ticks.times[1]) - axis.x(ticks.times[0]) >= 80);
    }
  });

  test('labels and the jump field', () => {
    const noon = new Date(2024, 4, 1, 12, 30, 15).getTime();
    assert.equal(tickLabel(noon, DAY), '2024-05-01');
    assert.equal(tickLabel(noon, HOUR), '12:30');
    assert.equal(tickLabel(noon, 5000), '12:30:15');
    assert.equal(parseLocalMoment('2024-05-01T12:30:15'), noon);
    assert.equal(parseLocalMoment('2024-05-01 12:30'), noon - 15000);
    for (const bad of ['', '2024-05-01', '2024-02-30T10:00', '2024-05-01T24:00', 'yesterday']) {
      assert.equal(parseLocalMoment(bad), null, bad);
    }
  });
});

describe('drawing', () => {
  const answer = {
    cameras: [
      {
        camera: 'front',
        spans: [
          { start: T0 + 10 * MINUTE, end: T0 + 20 * MINUTE, type: 'event', segments: 1 },
          { start: T0 - HOUR, end: T0 + 30 * MINUTE, type: 'continuous', segments: 90 },
          { start: T0 + 40 * MINUTE, end: T0 + 40 * MINUTE + 100, type: 'continuous', segments: 1 },
        ],
        gaps: [{ start: T0 + 30 * MINUTE, end: T0 + 40 * MINUTE }],
        events: [{ start: T0 + 15 * MINUTE, end: T0 + 15 * MINUTE, kind: 'motion', count: 3 }],
      },
      { camera: 'back', spans: [], gaps: [{ start: T0 - DAY, end: T0 + DAY }], events: [] },
    ],
  };
  const axis = new TimeAxis(T0, T0 + HOUR, 600); // 6 s a pixel

  test('each row\'s boxes in pixels, clipped, continuous under event, nothing thinner than a pixel', () => {
    const rows = layOut(answer, axis);
    assert.deepEqual(rows.map((r) => r.camera), ['front', 'back']);
    const front = rows[0].boxes.map(({ kind, left, width }) => [kind, Math.round(left), Math.round(width)]);
    assert.deepEqual(front, [
      ['continuous', 0, 300],
      ['continuous', 400, 1],
      ['event', 100, 100],
      ['gap', 300, 100],
      ['mark', 150, 1],
    ]);
    assert.deepEqual(rows[1].boxes.map((b) => [b.kind, b.left, b.width]), [['gap', 0, 600]]);
    assert.deepEqual(layOut(null, axis), []);
  });

  test('the gap up to now of a camera that records is its segment being written', () => {
    const now = T0 + 50 * MINUTE;
    const line = (recording) => ({
      now, resolution: 6000,
      cameras: [{ camera: 'front', recording, spans: [], events: [],
        gaps: [{ start: T0, end: T0 + 10 * MINUTE }, { start: T0 + 40 * MINUTE, end: now }] }],
    });
    const kinds = (answer) => layOut(answer, axis)[0].boxes.map((b) => b.kind);
    assert.deepEqual(kinds(line(true)), ['gap', 'open']);
    assert.deepEqual(kinds(line(false)), ['gap', 'gap']);
  });

  test('what is recorded where, a drag\'s range and the query', () => {
    assert.equal(recordedAt(answer, 'front', T0), true);
    assert.equal(recordedAt(answer, 'front', T0 + 35 * MINUTE), false);
    assert.equal(recordedAt(answer, 'back', T0), false);
    assert.equal(recordedAt(answer, 'gone', T0), false);
    assert.deepEqual(selection(T0 + 5000, T0), { from: T0, to: T0 + 5000 });
    assert.equal(selection(T0, T0 + 400), null);
    assert.equal(timelineQuery(axis), `from=${T0}&to=${T0 + HOUR}&resolution=6000`);
  });
});
