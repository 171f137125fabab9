// The page's side of the WebSocket: the frame message read on the server's golden bytes, the
// numbers it shares with the C++ headers, and the text messages both ways.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import {
  CODEC, HEADER_SIZE, KIND, MEDIA_VERSION, PLAYBACK_VIEW, playAtText, playText, playbackText,
  readHeader, readServerText, talkMessage, talkText, watchText,
} from '../../tools/serve/web/wire.js';
import { fromHex, goldenMessages, pageCommands, projectFile } from './fixtures.mjs';

// An ArrayBuffer of exactly these bytes, as a WebSocket hands one over.
const bufferOf = (bytes) => bytes.slice().buffer;

describe('the frame message', () => {
  const messages = goldenMessages();

  test('the golden messages are there', () => assert.ok(messages.length > 0));

  for (const { name, fields, bytes } of messages) {
    test(`reads ${name} as the server wrote it`, () => {
      const frame = readHeader(bufferOf(bytes));
      assert.ok(frame);
      assert.deepEqual({ ...frame, data: [...frame.data] }, {
        kind: Number(fields.kind),
        camera: Number(fields.view),
        codec: Number(fields.codec),
        key: fields.key === '1',
        wall: fields.wall === '1',
        width: Number(fields.width),
        height: Number(fields.height),
        sampleRate: Number(fields.sampleRate),
        timeUs: Number(fields.timeUs),
        arrivalMs: Number(fields.arrivalMs),
        data: [...fromHex(fields.payload)],
      });
    });
  }

  test('a message too short or of another version is not read', () => {
    const { bytes } = messages[0];
    assert.equal(readHeader(bufferOf(bytes.subarray(0, HEADER_SIZE - 1))), null);
    const later = bytes.slice();
    later[0] = MEDIA_VERSION + 1;
    assert.equal(readHeader(bufferOf(later)), null);
    const empty = readHeader(bufferOf(bytes.subarray(0, HEADER_SIZE)));
    assert.equal(empty.data.length, 0);
  });
});

describe('the numbers shared with the C++ headers', () => {
  // `inline constexpr TYPE NAME = VALUE;` of a header.
  const constant = (file, name) => {
    const found = projectFile(file).match(new RegExp(`constexpr\\s+\\w+\\s+${name}\\s*=\\s*(0x[0-9a-fA-F]+|\\d+)\\s*;`));
    assert.ok(found, `${name} in ${file}`);
    return Number(found[1]);
  };

  test('the header size and version are media_message.h\'s', () => {
    assert.equal(HEADER_SIZE, constant('tools/serve/media_message.h', 'kMediaHeaderSize'));
    assert.equal(MEDIA_VERSION, constant('tools/serve/media_message.h', 'kMediaVersion'));
  });

  test('the playback\'s view is recording_player.h\'s', () => {
    assert.equal(PLAYBACK_VIEW, constant('tools/serve/recording_player.h', 'kPlaybackView'));
  });

  test('the codec numbers are the library\'s VLNET_VIDEO_*', () => {
    const header = projectFile('netclient/include/vlnet.h');
    for (const [name, value] of Object.entries(CODEC)) {
      const found = header.match(new RegExp(`#define\\s+VLNET_VIDEO_${name}\\s+(\\d+)`));
      assert.ok(found, `VLNET_VIDEO_${name}`);
      assert.equal(value, Number(found[1]), name);
    }
  });

  test('the talk\'s kind is media_message.h\'s', () => {
    assert.equal(KIND.TALK, constant('tools/serve/media_message.h', 'kMediaKindTalk'));
  });

  test('the kinds are those of the golden messages', () => {
    const kinds = Object.fromEntries(goldenMessages().map((m) => [m.name, Number(m.fields.kind)]));
    assert.equal(kinds['h264-key-frame'], KIND.VIDEO);
    assert.equal(kinds.sound, KIND.SOUND);
  });
});

describe('the talk', () => {
  test('the microphone\'s message is the frames\' header, kind TALK, then the samples', () => {
    const samples = new Int16Array([0, 1, -1, 32767, -32768]);
    const buffer = talkMessage(3, 16000, samples);
    assert.equal(buffer.byteLength, HEADER_SIZE + 10);
    const read = readHeader(buffer);
    assert.deepEqual({ kind: read.kind, camera: read.camera, codec: read.codec, key: read.key,
      width: read.width, height: read.height, sampleRate: read.sampleRate, timeUs: read.timeUs },
    { kind: KIND.TALK, camera: 3, codec: 0, key: false, width: 0, height: 0, sampleRate: 16000, timeUs: 0 });
    assert.deepEqual([...read.data], [0, 0, 1, 0, 0xff, 0xff, 0xff, 0x7f, 0x00, 0x80]); // little-endian
  });

  test('the talk\'s texts', () => {
    assert.equal(talkText('gate', true), '{"type":"talk","camera":"gate","on":true}');
    assert.equal(talkText('gate', false), '{"type":"talk","camera":"gate","on":false}');
    assert.equal(readServerText('{"type":"talk","camera":"gate","state":"busy"}').state, 'busy');
  });
});

describe('text messages', () => {
  test('the page sends exactly the texts the server reads', () => {
    const commands = pageCommands();
    assert.ok(commands.length > 0);
    for (const { what: [kind, ...rest], text } of commands) {
      let made;
      if (kind === 'watch') {
        const heard = rest.find((c) => c.endsWith('+'));
        made = watchText(rest.map((c) => c.replace(/\+$/, '')), heard && heard.slice(0, -1));
      } else if (kind === 'play') {
        made = playText(rest[0]);
      } else if (kind === 'play-at') {
        made = playAtText(rest[0], Number(rest[1]));
      } else {
        made = playbackText(rest[0], rest[1] === undefined ? undefined : Number(rest[1]));
      }
      assert.equal(made, text, `${kind} ${rest.join(' ')}`);
    }
  });

  test('the wall names each camera it shows once, and no empty view', () => {
    const views = JSON.parse(watchText(['gate', null, 'gate', 'yard', null], 'yard')).views;
    assert.deepEqual(views, [{ camera: 'gate', sound: false }, { camera: 'yard', sound: true }]);
  });

  test('each camera is said with the size of its view of the most pixels', () => {
    const sizes = [{ width: 640, height: 360 }, { width: 100, height: 900 }, { width: 1920, height: 200 },
      { width: 320, height: 180 }];
    const views = JSON.parse(watchText(['gate', null, 'gate', 'yard'], null, sizes)).views;
    assert.deepEqual(views, [{ camera: 'gate', sound: false, width: 1920, height: 200 },
      { camera: 'yard', sound: false, width: 320, height: 180 }]);
  });

  test('the server\'s messages are read by their type, others passed over', () => {
    const cases = [
      ['{"type":"cameras","cameras":[]}', 'cameras'],
      ['{"type":"event","camera":"gate","event":"motion","value":1}', 'event'],
      ['{"type":"playback","state":"paused"}', 'playback'],
      ['{"type":"later","x":1}', null],
      ['{"cameras":[]}', null],
      ['null', null],
      ['[1]', null],
      ['{"type":', null],
      ['', null],
    ];
    for (const [text, type] of cases) {
      const message = readServerText(text);
      assert.equal(message === null ? null : message.type, type, text);
    }
  });
});
