// A swipe on a live view: which pan/tilt move it asks for, and when it is a tap.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { swipeMove } from '../../tools/serve/web/swipe.js';

test('a swipe asks for the move the way the finger went, the longer way winning', () => {
  const cases = [
    [[-120, 10], 'left'], [[120, -30], 'right'], [[15, -90], 'up'], [[-20, 80], 'down'],
    [[-60, 60], 'left'], // as far both ways: the pan
    [[39, 0], null], [[0, -39], null], [[0, 0], null], // taps
    [[40, 0], 'right'],
  ];
  for (const [[dx, dy], move] of cases) assert.equal(swipeMove(dx, dy), move, `${dx},${dy}`);
});
