// The talk's downsampler: the browser's rate to the uplink's, the samples' rate and pitch kept
// however the blocks come.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { Downsampler, TALK_RATE } from '../../tools/serve/web/talk.js';

const tone = (hz, rate, seconds) =>
  Float32Array.from({ length: rate * seconds }, (_, i) => 0.5 * Math.sin(2 * Math.PI * hz * i / rate));

// Zero crossings upwards per second.
const pitch = (samples, rate) => {
  let ups = 0;
  for (let i = 1; i < samples.length; i++) if (samples[i - 1] < 0 && samples[i] >= 0) ups += 1;
  return ups / (samples.length / rate);
};

for (const rate of [48000, 44100, 32000, 16000]) {
  test(`${rate} Hz comes out at ${TALK_RATE} Hz with its pitch and level`, () => {
    const input = tone(1000, rate, 2);
    const down = new Downsampler(rate, TALK_RATE);
    const pieces = [];
    // Blocks of odd sizes, as no browser sends them, to show nothing hangs on their edges.
    for (let at = 0, size = 127; at < input.length; at += size, size = (size * 7) % 3001 + 1) {
      pieces.push(...down.push(input.subarray(at, at + size)));
    }
    assert.ok(Math.abs(pieces.length - 2 * TALK_RATE) <= 1, `${pieces.length} samples`);
    assert.ok(Math.abs(pitch(pieces, TALK_RATE) - 1000) <= 2, `${pitch(pieces, TALK_RATE)} Hz`);
    const peak = Math.max(...pieces);
    assert.ok(peak > 0.4 * 32767 && peak <= 0.5 * 32767 + 1, `peak ${peak}`);
  });
}

test('a full-scale block is clamped to 16 bits', () => {
  const down = new Downsampler(48000, 16000);
  assert.deepEqual([...down.push(new Float32Array([1, 1, 1, -1.5, -1.5, -1.5]))], [32767, -32768]);
});
