// The WebAssembly decoder alone on a stream, as fast as it goes: for the serve bench, which
// calls it through the DevTools protocol on the served page, e.g.
//   import('/decoder_bench.js').then((m) => m.benchBase64(98, BASE64_OF_ANNEX_B, 3))
// The pictures are made into VideoFrames as for a view, then closed undrawn.

import { CODEC } from './wire.js';
import { openWebAssemblyDecoder } from './decoders.js';

// The positions of the start codes' ends (the units' first bytes) in an Annex B or MPEG-4
// Part 2 stream.
function unitStarts(bytes) {
  const starts = [];
  for (let i = 0; i + 2 < bytes.length; i += 1) {
    if (bytes[i] === 0 && bytes[i + 1] === 0 && bytes[i + 2] === 1) {
      starts.push(i + 3);
      i += 2;
    }
  }
  return starts;
}

// Whether a unit begins a new access unit once the current one holds a picture. H.265: the
// parameter sets, a delimiter, a prefix SEI, or a picture's first slice; MPEG-4 Part 2: any
// start code after the picture (VOP).
function beginsPicture(codec, bytes, at) {
  if (codec === CODEC.MPEG4) return true;
  const type = (bytes[at] >> 1) & 0x3f;
  if (type < 32) return at + 2 < bytes.length && (bytes[at + 2] & 0x80) !== 0;
  return (type >= 32 && type <= 35) || type === 39 || (type >= 41 && type <= 44) ||
         (type >= 48 && type <= 55);
}

function holdsPicture(codec, bytes, at) {
  return codec === CODEC.MPEG4 ? bytes[at] === 0xb6 : ((bytes[at] >> 1) & 0x3f) < 32;
}

// The stream cut into access units, each with its start codes, as the server sends them.
export function accessUnits(codec, bytes) {
  const units = [];
  let begin = -1;
  let picture = false;
  for (const start of unitStarts(bytes)) {
    // A 4-byte start code belongs to the unit after it.
    const codeAt = start >= 4 && bytes[start - 4] === 0 ? start - 4 : start - 3;
    if (begin < 0) begin = codeAt;
    if (picture && beginsPicture(codec, bytes, start)) {
      units.push(bytes.subarray(begin, codeAt));
      begin = codeAt;
      picture = false;
    }
    if (holdsPicture(codec, bytes, start)) picture = true;
  }
  if (begin >= 0 && picture) units.push(bytes.subarray(begin));
  return units;
}

// Decodes the stream `repeat` times; its figures: pictures, seconds from the first unit given
// to the last picture, pictures a second after the first picture (the module's start apart),
// the pictures' size, and the errors.
export async function benchWebAssembly(codec, bytes, repeat = 1, inFlight = 8) {
  const units = accessUnits(codec, bytes);
  let pictures = 0;
  let firstAt = 0;
  let lastAt = 0;
  let size = '';
  const errors = [];
  let wake = null;
  const decoder = openWebAssemblyDecoder(codec, {
    output: (frame) => {
      pictures += 1;
      lastAt = performance.now();
      if (pictures === 1) firstAt = lastAt;
      size = `${frame.codedWidth}x${frame.codedHeight}`;
      frame.close();
    },
    error: (error) => {
      errors.push(String(error));
      if (wake) wake();
    },
  });
  decoder.ondone = () => { if (wake) wake(); };
  const waitFor = async (room) => {
    // A worker that failed answers no more: its error ends the wait.
    while (decoder.queueSize > room && errors.length === 0) {
      await new Promise((resolve) => { wake = resolve; });
    }
  };
  const began = performance.now();
  for (let round = 0; round < repeat; round += 1) {
    for (let i = 0; i < units.length; i += 1) {
      await waitFor(inFlight - 1);
      const timeUs = (round * units.length + i) * 40000;
      decoder.decode({ key: i === 0, timeUs, data: units[i] });
    }
  }
  decoder.drain();
  await waitFor(0);
  decoder.close();
  const seconds = (lastAt - began) / 1000;
  const steady = (lastAt - firstAt) / 1000;
  return {
    units: units.length * repeat,
    pictures,
    seconds,
    perSecond: steady > 0 ? (pictures - 1) / steady : 0,
    size,
    errors,
  };
}

export function benchBase64(codec, base64, repeat = 1) {
  const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
  return benchWebAssembly(codec, bytes, repeat);
}
