// The page's choice of decoder for each stream, and the bench's cutting of a stream into the
// access units the server would send.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { CODEC } from '../../tools/serve/web/wire.js';
import { backendFor, decodable, openDecoder, WEBASSEMBLY, WEBCODECS } from '../../tools/serve/web/decoders.js';
import { accessUnits } from '../../tools/serve/web/decoder_bench.js';

describe('the decoder for a stream', () => {
  test('is WebCodecs where it decodes the stream, WebAssembly for the rest it can', () => {
    const cases = [
      // codec, WebCodecs takes it, WebAssembly runs, chosen
      [CODEC.H264, true, true, WEBCODECS],
      [CODEC.H264, false, true, null], // no software H.264 in the page
      [CODEC.H265, true, true, WEBCODECS],
      [CODEC.H265, false, true, WEBASSEMBLY],
      [CODEC.H265, false, false, null],
      [CODEC.MPEG4, true, true, WEBASSEMBLY], // WebCodecs has no MPEG-4 Part 2
      [CODEC.MPEG4, false, false, null],
      [CODEC.MJPEG, true, true, null], // the browser's images
      [CODEC.NONE, true, true, null],
    ];
    for (const [codec, webCodecs, webAssembly, chosen] of cases) {
      assert.equal(backendFor(codec, { webCodecs, webAssembly }), chosen,
                   `codec ${codec}, WebCodecs ${webCodecs}, WebAssembly ${webAssembly}`);
    }
  });

  test('is none in a browser with neither, and the view is told why', async () => {
    assert.deepEqual([CODEC.H264, CODEC.H265, CODEC.MPEG4, CODEC.MJPEG, 7].map(decodable),
                     [true, true, true, false, false]);
    // node has neither VideoDecoder nor Worker.
    const key265 = Uint8Array.from([0, 0, 0, 1, 0x40, 0x01, 0x0c]);
    const callbacks = { output: () => {}, error: () => {} };
    assert.deepEqual(await openDecoder(CODEC.H265, key265, callbacks),
                     { refusal: 'this browser cannot show H.265' });
    assert.deepEqual(await openDecoder(CODEC.MPEG4, Uint8Array.from([0, 0, 1, 0xb6]), callbacks),
                     { refusal: 'this browser cannot show MPEG-4' });
    const refused = await openDecoder(CODEC.H264, Uint8Array.from([0, 0, 1, 0x65]), callbacks);
    assert.match(refused.refusal, /^this browser cannot decode avc1/);
  });
});

const units = (codec, bytes) => accessUnits(codec, Uint8Array.from(bytes)).map((u) => [...u]);

describe('a stream cut into access units', () => {
  // H.265 unit headers: type << 1, then the layer and temporal id byte.
  const VPS = [0x40, 0x01, 0x0c];
  const SPS = [0x42, 0x01, 0x01];
  const PPS = [0x44, 0x01, 0xc0];
  const SEI = [0x4e, 0x01, 0x05];
  const IDR = [0x26, 0x01, 0xaf]; // IDR_W_RADL, first slice of its picture
  const TRAIL = [0x02, 0x01, 0xd0]; // TRAIL_R, first slice
  const TRAIL_MORE = [0x02, 0x01, 0x50]; // a second slice of the same picture

  test('H.265: the parameter sets go with the key picture, a picture keeps all its slices', () => {
    const four = [0, 0, 0, 1];
    const three = [0, 0, 1];
    const stream = [...four, ...VPS, ...four, ...SPS, ...four, ...PPS, ...three, ...SEI,
                    ...four, ...IDR, ...four, ...TRAIL, ...three, ...TRAIL_MORE, ...four, ...TRAIL];
    assert.deepEqual(units(CODEC.H265, stream), [
      [...four, ...VPS, ...four, ...SPS, ...four, ...PPS, ...three, ...SEI, ...four, ...IDR],
      [...four, ...TRAIL, ...three, ...TRAIL_MORE],
      [...four, ...TRAIL],
    ]);
  });

  test('H.265: parameter sets at the end without a picture are left out', () => {
    assert.deepEqual(units(CODEC.H265, [0, 0, 1, ...IDR, 0, 0, 1, ...VPS]), [[0, 0, 1, ...IDR]]);
    assert.deepEqual(units(CODEC.H265, [0, 0, 1, ...VPS]), []);
  });

  test('MPEG-4 Part 2: the headers go with the picture after them, each VOP its own', () => {
    const VOS = [0, 0, 1, 0xb0, 0x01];
    const VO = [0, 0, 1, 0xb5, 0x09];
    const VOL = [0, 0, 1, 0x20, 0x08, 0xc8];
    const GOV = [0, 0, 1, 0xb3, 0x00];
    const VOP_I = [0, 0, 1, 0xb6, 0x10, 0x60];
    const VOP_P = [0, 0, 1, 0xb6, 0x51, 0x40];
    assert.deepEqual(units(CODEC.MPEG4, [...VOS, ...VO, ...VOL, ...GOV, ...VOP_I, ...VOP_P, ...VOP_P]),
                     [[...VOS, ...VO, ...VOL, ...GOV, ...VOP_I], VOP_P, VOP_P]);
  });
});
