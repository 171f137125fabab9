// What the page reads of H.264 and H.265 key frames, on the sequence parameter sets the
// library's picture-size test reads too.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { CODEC } from '../../tools/serve/web/wire.js';
import { codecString, decoderConfig, hasPicture, nalUnits, payloadOf, readH264Sps, readH265Sps } from '../../tools/serve/web/h26x.js';
import { sequenceParameterSets } from './fixtures.mjs';

const START = [0, 0, 0, 1];
// A key frame as the server sends it: each unit behind a 4-byte start code.
const accessUnit = (...units) => Uint8Array.from(units.flatMap((unit) => [...START, ...unit]));
const PPS = [0x68, 0xce, 0x38, 0x80];
const IDR = [0x65, 0x88, 0x84, 0x00];

const sets = sequenceParameterSets();
const h264 = sets.filter((s) => s.codec === 'h264');
const h265 = sets.filter((s) => s.codec === 'h265');
const BT601 = { primaries: 'smpte170m', transfer: 'smpte170m', matrix: 'smpte170m', fullRange: false };

describe('Annex B units', () => {
  test('are split at 3- and 4-byte start codes, trailing zeros and leading junk dropped', () => {
    const bytes = Uint8Array.from([9, 9, 0, 0, 1, 0x67, 1, 0, 0, 0, 0, 1, 0x68, 2, 0, 0, 1, 0x65, 0, 3]);
    assert.deepEqual([...nalUnits(bytes)].map((u) => [...u]), [[0x67, 1], [0x68, 2], [0x65, 0, 3]]);
    assert.deepEqual([...nalUnits(Uint8Array.from([0, 0, 1]))], []);
  });

  test('lose their emulation prevention bytes, and only those', () => {
    const nal = Uint8Array.from([0x67, 0, 0, 3, 0, 0, 3, 1, 0, 3, 0, 0, 3]);
    assert.deepEqual([...payloadOf(nal, 1)], [0, 0, 0, 0, 1, 0, 3, 0, 0]);
  });
});

describe('H.264 sequence parameter sets', () => {
  test('the shared set is there', () => assert.ok(h264.length > 0));

  for (const c of h264) {
    test(`${c.what}: size, colours and codec string`, () => {
      const sps = readH264Sps(c.sps);
      assert.ok(sps);
      assert.deepEqual(sps, { width: c.width, height: c.height, coloursStated: c.colours === 'yes' });
      const keyFrame = accessUnit(c.sps, PPS, IDR);
      assert.equal(codecString(CODEC.H264, keyFrame), c.codecString);
      const config = decoderConfig(CODEC.H264, keyFrame);
      assert.deepEqual(config.colorSpace, c.colours === 'yes' ? undefined : BT601);
    });
  }

  test('cut short, one says nothing, and the browser\'s colours stand', () => {
    for (const c of h264) {
      for (const length of [4, 6, 8]) { // all before the VUI
        const cut = c.sps.subarray(0, length);
        assert.equal(readH264Sps(cut), null, `${c.what} cut to ${length}`);
        assert.equal(decoderConfig(CODEC.H264, accessUnit(cut, IDR)).colorSpace, undefined);
      }
    }
  });

  test('a key frame without one gets the common codec string', () => {
    assert.equal(codecString(CODEC.H264, accessUnit(PPS, IDR)), 'avc1.42e01e');
    assert.equal(readH264Sps(Uint8Array.from(PPS)), null);
  });
});

describe('H.265 sequence parameter sets', () => {
  test('the shared set is there', () => assert.ok(h265.length > 0));

  for (const c of h265) {
    test(`${c.what}: codec string`, () => {
      const vps = [0x40, 0x01, 0x0c, 0x01];
      assert.equal(codecString(CODEC.H265, accessUnit(vps, c.sps, [0x44, 0x01, 0xc1])), c.codecString);
      assert.equal(decoderConfig(CODEC.H265, accessUnit(c.sps)).colorSpace, undefined);
    });
  }

  test('a unit of another type or cut short is not read; the common string stands', () => {
    const sps = h265[0].sps;
    assert.equal(readH265Sps(Uint8Array.from([0x40, ...sps.subarray(1)])), null);
    assert.equal(readH265Sps(sps.subarray(0, 12)), null);
    assert.equal(codecString(CODEC.H265, accessUnit(sps.subarray(0, 12))), 'hev1.1.6.L93.B0');
  });
});

test('other codecs have no codec string', () => {
  assert.equal(codecString(CODEC.MJPEG, Uint8Array.from([0xff, 0xd8])), null);
});

describe('a frame with a picture', () => {
  const FILLER = [0x0c, 0xff, 0xff, 0xff, 0xff, 0x80];
  const AUD = [0x09, 0x10];
  const SEI = [0x06, 0x05, 0x01, 0x00, 0x80];
  const SPS = [0x67, 0x64, 0x00, 0x28];
  const H265 = (type, ...rest) => [type << 1, 0x01, ...rest];
  // The filler frame is what an x264 stream at a constant rate brings after its slice, which the
  // maker's framing ends a frame at.
  const cases = [
    ['an H.264 key frame', CODEC.H264, accessUnit(AUD, SPS, PPS, IDR), true],
    ['an H.264 P slice after SEI', CODEC.H264, accessUnit(AUD, SEI, [0x41, 0x9a, 0x00]), true],
    ['H.264 filler data alone', CODEC.H264, accessUnit(FILLER), false],
    ['H.264 parameter sets alone', CODEC.H264, accessUnit(SPS, PPS), false],
    ['H.264 SEI holding 00 00 01 65 within it (emulation prevented)', CODEC.H264,
      accessUnit([0x06, 0x05, 0x00, 0x00, 0x03, 0x01, 0x65]), false],
    ['a 3-byte start code in front of a slice', CODEC.H264, Uint8Array.from([0, 0, 1, 0x65, 0x88]), true],
    ['nothing', CODEC.H264, new Uint8Array(0), false],
    ['an H.265 IDR after its sets', CODEC.H265, accessUnit(H265(35, 0x10), H265(32), H265(33), H265(34), H265(19, 0xaf)), true],
    ['an H.265 trailing picture of type 0', CODEC.H265, accessUnit(H265(0, 0xd0)), true],
    ['H.265 filler data and SEI alone', CODEC.H265, accessUnit(H265(39, 0x01), H265(38, 0xff, 0xff)), false],
    ['an MPEG-4 VOP, which is not held back', CODEC.MPEG4, Uint8Array.from([0, 0, 1, 0xb6, 0x10]), true],
  ];
  for (const [what, codec, bytes, expected] of cases) {
    test(`${what}: ${expected ? 'has one' : 'has none'}`, () => assert.equal(hasPicture(codec, bytes), expected));
  }
});
