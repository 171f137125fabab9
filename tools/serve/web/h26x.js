// What the page reads of an H.264 or H.265 key frame to set up a WebCodecs decoder: the codec
// string, and whether an H.264 stream states its colours. Pure, over the bytes given. (The
// library reads the picture size itself: netclient/net/picture_size.cpp.)

import { CODEC } from './wire.js';

// Each NAL unit of an Annex B access unit, without its start code.
export function* nalUnits(bytes) {
  const start = (at) => at + 2 < bytes.length && bytes[at] === 0 && bytes[at + 1] === 0 && bytes[at + 2] === 1;
  let i = 0;
  while (i < bytes.length && !start(i)) i++;
  while (i < bytes.length) {
    const begin = i + 3;
    let end = begin;
    while (end < bytes.length && !start(end)) end++;
    let last = end;
    // The zero before the next start code belongs to it (a 4-byte start code).
    while (last > begin && end < bytes.length && bytes[last - 1] === 0) last--;
    if (last > begin) yield bytes.subarray(begin, last);
    i = end;
  }
}

// A NAL unit's payload after its `headerSize` bytes, without emulation prevention bytes.
export function payloadOf(nal, headerSize) {
  const out = [];
  let zeros = 0;
  for (let i = headerSize; i < nal.length; i++) {
    if (zeros >= 2 && nal[i] === 3) {
      zeros = 0;
      continue;
    }
    zeros = nal[i] === 0 ? zeros + 1 : 0;
    out.push(nal[i]);
  }
  return Uint8Array.from(out);
}

// Whether an access unit holds a coded picture (a slice) or only units around one: parameter
// sets, SEI, or the filler data of constant-rate streams, which the maker's framing (a frame
// ends at its slice) hands on as a frame of its own. A decoder given a chunk with no picture
// reports an error. Stops at the first slice's header. Other codecs' frames are taken as they
// come.
export function hasPicture(codec, bytes) {
  if (codec !== CODEC.H264 && codec !== CODEC.H265) return true;
  const isSlice = codec === CODEC.H265 ? (b) => ((b >> 1) & 0x3f) < 32 // VCL types 0 to 31
                                        : (b) => (b & 0x1f) >= 1 && (b & 0x1f) <= 5;
  for (let i = 0; i + 3 < bytes.length; i++) {
    if (bytes[i + 2] > 1) {
      i += 2; // no start code can begin at i, i + 1 or i + 2
    } else if (bytes[i] === 0 && bytes[i + 1] === 0 && bytes[i + 2] === 1) {
      if (isSlice(bytes[i + 3])) return true;
      i += 2;
    }
  }
  return false;
}

// Exp-Golomb bit reading; throws a RangeError past the end.
class Bits {
  constructor(bytes) {
    this.bytes = bytes;
    this.at = 0;
  }

  u(n) {
    let value = 0;
    for (let k = 0; k < n; k++, this.at++) {
      if ((this.at >> 3) >= this.bytes.length) throw new RangeError('short parameter set');
      value = value * 2 + ((this.bytes[this.at >> 3] >> (7 - (this.at & 7))) & 1);
    }
    return value;
  }

  ue() {
    let zeros = 0;
    while (this.u(1) === 0) if (++zeros > 31) throw new RangeError('bad Exp-Golomb code');
    return (2 ** zeros) - 1 + this.u(zeros);
  }

  se() {
    const k = this.ue();
    return k % 2 ? (k + 1) / 2 : -k / 2;
  }
}

const HIGH_PROFILES = [100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135];

function skipScalingLists(bits, count) {
  for (let i = 0; i < count; i++) {
    if (!bits.u(1)) continue;
    let last = 8;
    let next = 8;
    for (let j = 0; j < (i < 6 ? 16 : 64); j++) {
      if (next !== 0) next = (last + bits.se() + 256) % 256;
      last = next === 0 ? last : next;
    }
  }
}

// An H.264 sequence parameter set (NAL header included): the picture size after cropping, and
// whether its VUI carries a colour description. Null when it cannot be read that far. (The
// size is not needed to decode; it shows the reading kept in step up to the VUI.)
export function readH264Sps(nal) {
  if (nal.length < 4 || (nal[0] & 0x1f) !== 7) return null;
  const bits = new Bits(payloadOf(nal, 1));
  try {
    const profile = bits.u(8);
    bits.u(16); // constraint flags, level
    bits.ue(); // seq_parameter_set_id
    let chroma = 1;
    let separatePlanes = 0;
    if (HIGH_PROFILES.includes(profile)) {
      chroma = bits.ue();
      if (chroma === 3) separatePlanes = bits.u(1);
      bits.ue(); bits.ue(); bits.u(1); // bit depths, transform bypass
      if (bits.u(1)) skipScalingLists(bits, chroma !== 3 ? 8 : 12);
    }
    bits.ue(); // log2_max_frame_num
    const pocType = bits.ue();
    if (pocType === 0) {
      bits.ue();
    } else if (pocType === 1) {
      bits.u(1); bits.se(); bits.se();
      for (let n = bits.ue(); n > 0; n--) bits.se();
    }
    bits.ue(); bits.u(1); // max_num_ref_frames, gaps allowed
    const widthMbs = bits.ue() + 1;
    const heightUnits = bits.ue() + 1;
    const frameOnly = bits.u(1);
    if (!frameOnly) bits.u(1);
    bits.u(1); // direct_8x8_inference
    const crop = bits.u(1) ? [bits.ue(), bits.ue(), bits.ue(), bits.ue()] : [0, 0, 0, 0];
    const planes = separatePlanes ? 0 : chroma;
    const cropX = planes === 0 || planes === 3 ? 1 : 2;
    const cropY = (planes === 1 ? 2 : 1) * (2 - frameOnly);
    const sps = {
      width: widthMbs * 16 - cropX * (crop[0] + crop[1]),
      height: (2 - frameOnly) * heightUnits * 16 - cropY * (crop[2] + crop[3]),
      coloursStated: false,
    };
    if (!bits.u(1)) return sps; // no VUI
    if (bits.u(1) && bits.u(8) === 255) bits.u(32); // aspect ratio, extended
    if (bits.u(1)) bits.u(1); // overscan
    if (!bits.u(1)) return sps; // no video signal type
    bits.u(3); bits.u(1); // video format, full range
    sps.coloursStated = bits.u(1) === 1;
    return sps;
  } catch (error) {
    if (error instanceof RangeError) return null;
    throw error;
  }
}

// An H.265 sequence parameter set's general profile, tier and level (the start of its
// profile_tier_level, which may hold emulation prevention bytes), or null.
export function readH265Sps(nal) {
  if (nal.length < 3 || ((nal[0] >> 1) & 0x3f) !== 33) return null;
  const payload = payloadOf(nal, 2);
  if (payload.length < 13) return null;
  return { profile: payload[1] & 0x1f, tier: (payload[1] >> 5) & 1, level: payload[12] };
}

const hex2 = (n) => n.toString(16).padStart(2, '0');

function firstSps(keyFrame, read) {
  for (const nal of nalUnits(keyFrame)) {
    const sps = read(nal);
    if (sps) return sps;
  }
  return null;
}

// The WebCodecs codec string of a key frame; a common one when it brings no readable SPS.
export function codecString(codec, keyFrame) {
  if (codec === CODEC.H264) {
    // The SPS's first three bytes, read or not further.
    const sps = firstSps(keyFrame, (nal) => ((nal[0] & 0x1f) === 7 && nal.length >= 4 ? nal : null));
    return sps ? `avc1.${hex2(sps[1])}${hex2(sps[2])}${hex2(sps[3])}` : 'avc1.42e01e';
  }
  if (codec === CODEC.H265) {
    const sps = firstSps(keyFrame, readH265Sps);
    return sps ? `hev1.${sps.profile}.6.${sps.tier ? 'H' : 'L'}${sps.level}.B0` : 'hev1.1.6.L93.B0';
  }
  return null;
}

// The VideoDecoder configuration for a key frame. An H.264 stream that does not state its
// colours is shown with BT.601's, as ffmpeg and this system's own player show it; the browser
// would take BT.709's. An SPS that cannot be read leaves the browser's reading.
export function decoderConfig(codec, keyFrame) {
  const config = { codec: codecString(codec, keyFrame), optimizeForLatency: true };
  if (codec === CODEC.H264) {
    const sps = firstSps(keyFrame, readH264Sps);
    if (sps && !sps.coloursStated) {
      config.colorSpace = { primaries: 'smpte170m', transfer: 'smpte170m', matrix: 'smpte170m', fullRange: false };
    }
  }
  return config;
}
