// Which presenter shows a player's pictures, and what happens when one fails: the choice per
// kind of decoder output and what the browser has, and the way down to the 2D canvas.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { OUTPUT, Screen, presenterOrder } from '../../tools/serve/web/presenters.js';

describe('the presenters tried, best first', () => {
  const everything = { track: true, webgl: true, gpu: true };
  const softwareGl = { track: true, webgl: true, gpu: false };
  const noTrack = { track: false, webgl: true, gpu: true };
  const bare = { track: false, webgl: false, gpu: false };
  const cases = [
    ['a browser with all of them', OUTPUT.VIDEO_FRAME, everything, null, ['track', 'webgl', '2d']],
    ['the same for I420', OUTPUT.I420, everything, null, ['track', 'webgl', '2d']],
    ['WebGL drawn in software is passed over', OUTPUT.VIDEO_FRAME, softwareGl, null, ['track', '2d']],
    ['no track generator', OUTPUT.I420, noTrack, null, ['webgl', '2d']],
    ['nothing but the 2D canvas', OUTPUT.VIDEO_FRAME, bare, null, ['2d']],
    ['one asked for goes first, even in software', OUTPUT.VIDEO_FRAME, softwareGl, 'webgl', ['webgl', '2d']],
    ['the 2D canvas asked for alone', OUTPUT.I420, everything, '2d', ['2d']],
    ['one asked for that the browser lacks', OUTPUT.VIDEO_FRAME, bare, 'track', ['2d']],
    ['an unknown name is the browser\'s choice', OUTPUT.VIDEO_FRAME, everything, 'bitmap', ['track', 'webgl', '2d']],
    ['an unknown kind of output is taken as a VideoFrame', 'other', softwareGl, null, ['track', '2d']],
  ];
  for (const [what, kind, can, asked, expected] of cases) {
    test(what, () => assert.deepEqual(presenterOrder(kind, can, asked), expected));
  }
});

// Presenters that do what they are told to: throw on making, throw or reject on a picture, or
// report themselves lost later.
function fakes(behaviour) {
  const log = [];
  const made = {};
  const make = (name, lost) => {
    log.push(`make ${name}`);
    const how = behaviour[name] || {};
    if (how.cannotMake) throw new Error(`${name} cannot be made`);
    made[name] = {
      lost,
      present(frame) {
        log.push(`${name} ${frame}`);
        if (how.throws) throw new Error(`${name} threw`);
        if (how.rejects) return Promise.reject(new Error(`${name} rejected`));
        if (how.resolves) return Promise.resolve(true);
        return true;
      },
      clear() { log.push(`${name} clear`); },
      get size() { return { width: 1, height: 2 }; },
      pixels() { return name; },
      close() { log.push(`${name} closed`); },
    };
    return made[name];
  };
  return { log, made, make };
}

describe('a screen over the presenters', () => {
  test('draws with the first one while it works', () => {
    const { log, make } = fakes({});
    const names = [];
    const screen = new Screen(['track', '2d'], { make, changed: (name) => names.push(name) });
    assert.equal(screen.present('a'), true);
    assert.equal(screen.present('b'), true);
    assert.equal(screen.pixels(), 'track');
    assert.deepEqual(log, ['make track', 'track a', 'track b']);
    assert.deepEqual(names, ['track']);
  });

  test('one that cannot be made gives way to the next at once', () => {
    const { log, make } = fakes({ track: { cannotMake: true } });
    const errors = [];
    const screen = new Screen(['track', 'webgl', '2d'], { make, failed: (e) => errors.push(e.message) });
    assert.equal(screen.name, 'webgl');
    assert.equal(screen.present('a'), true);
    assert.deepEqual(log, ['make track', 'make webgl', 'webgl a']);
    assert.deepEqual(errors, ['track cannot be made']);
  });

  test('one that throws on a picture is closed and the next one shows the pictures after it', () => {
    const { log, make } = fakes({ webgl: { throws: true } });
    const screen = new Screen(['webgl', '2d'], { make });
    assert.equal(screen.present('a'), false, 'the picture it failed on is not shown');
    assert.equal(screen.name, '2d');
    assert.equal(screen.present('b'), true);
    assert.deepEqual(log, ['make webgl', 'webgl a', 'webgl closed', 'make 2d', '2d b']);
  });

  test('one whose picture is rejected later gives way too', async () => {
    const { log, make } = fakes({ track: { rejects: true } });
    const errors = [];
    const screen = new Screen(['track', '2d'], { make, failed: (e) => errors.push(e.message) });
    assert.equal(await screen.present('a'), false);
    assert.equal(screen.name, '2d');
    assert.equal(screen.present('b'), true);
    assert.deepEqual(errors, ['track rejected']);
    assert.deepEqual(log, ['make track', 'track a', 'track closed', 'make 2d', '2d b']);
  });

  test('a promise of a picture shown stays true', async () => {
    const { make } = fakes({ track: { resolves: true } });
    const screen = new Screen(['track', '2d'], { make });
    assert.equal(await screen.present('a'), true);
    assert.equal(screen.name, 'track');
  });

  test('one lost between pictures (a WebGL context) gives way; a late word from it is ignored', () => {
    const { log, made, make } = fakes({});
    const names = [];
    const screen = new Screen(['webgl', 'track', '2d'], { make, changed: (name) => names.push(name) });
    made.webgl.lost(new Error('context lost'));
    assert.equal(screen.name, 'track');
    made.webgl.lost(new Error('lost again')); // the old one's second word must not drop the track
    assert.equal(screen.name, 'track');
    assert.equal(screen.present('a'), true);
    assert.deepEqual(names, ['webgl', 'track']);
    assert.deepEqual(log, ['make webgl', 'webgl closed', 'make track', 'track a']);
  });

  test('with none left, nothing is shown and it says so', () => {
    const { make } = fakes({ '2d': { throws: true } });
    const names = [];
    const screen = new Screen(['2d'], { make, changed: (name) => names.push(name) });
    assert.equal(screen.present('a'), false);
    assert.equal(screen.present('b'), false);
    assert.equal(screen.name, null);
    assert.deepEqual(screen.size, { width: 0, height: 0 });
    assert.equal(screen.pixels(), null);
    assert.deepEqual(names, ['2d', null]);
  });
});
