// The WebAssembly decoder's thread: libavcodec (vlnet_decoder.js, built by
// scripts/build-wasm-decoder.sh) for one stream. The page posts
//   { type: 'open', codec }            the wire's codec number (H.265 or MPEG-4)
//   { type: 'decode', data, timeUs }   one access unit, its buffer handed over
//   { type: 'drain' }                  the pictures held back (reordered) given out
// and hears back
//   { type: 'picture', buffer, width, height, layout, timeUs, bt709, fullRange }
//                                      the I420 planes, handed over, and their colours
//   { type: 'done' }                   after each decode or drain, pictures or not
//   { type: 'error', message }

import createDecoderModule from './vlnet_decoder.js';

let module = null;
let decoder = 0;
let input = 0;         // the module's buffer for one access unit
let inputSize = 0;
let ready = null;      // the module's loading, which the first messages wait for
let mpeg4 = false;

function fail(message) {
  postMessage({ type: 'error', message });
}

async function open(codec) {
  mpeg4 = codec === 99;
  module = await createDecoderModule();
  decoder = module._vd_open(codec);
  if (!decoder) throw new Error(`the WebAssembly decoder has no codec ${codec}`);
}

// The picture's three planes copied out of the module's memory, each with its stride, in one
// buffer that is handed to the page without a copy.
function takePicture() {
  const width = module._vd_width(decoder);
  const height = module._vd_height(decoder);
  const rows = [height, (height + 1) >> 1, (height + 1) >> 1];
  const strides = [0, 1, 2].map((plane) => module._vd_stride(decoder, plane));
  const sizes = strides.map((stride, plane) => stride * rows[plane]);
  const buffer = new ArrayBuffer(sizes[0] + sizes[1] + sizes[2]);
  const bytes = new Uint8Array(buffer);
  const layout = [];
  let offset = 0;
  for (let plane = 0; plane < 3; plane += 1) {
    const from = module._vd_plane(decoder, plane);
    bytes.set(module.HEAPU8.subarray(from, from + sizes[plane]), offset);
    layout.push({ offset, stride: strides[plane] });
    offset += sizes[plane];
  }
  const timeUs = module._vd_time(decoder);
  const bt709 = module._vd_bt709(decoder) === 1;
  const fullRange = module._vd_full_range(decoder) === 1;
  postMessage({ type: 'picture', buffer, width, height, layout, timeUs, bt709, fullRange }, [buffer]);
}

function receiveAll() {
  for (;;) {
    const got = module._vd_receive(decoder);
    if (got === 1) {
      takePicture();
    } else if (got === 0) {
      return;
    } else {
      fail(got === -1 ? 'the WebAssembly decoder takes only 4:2:0 pictures of 8 or 10 bits'
                      : `decoding: ${module.UTF8ToString(module._vd_error_text(got))}`);
      return;
    }
  }
}

// Where the unit's pictures begin: MPEG-4 Part 2 payloaders put several small VOPs into one
// packet, which the decoder would take as one picture (the rest lost). Each VOP goes on its own,
// the headers before the first with it.
function pictureStarts(bytes) {
  const starts = [0];
  if (!mpeg4) return starts;
  let first = true;
  for (let i = 0; i + 3 < bytes.length; i += 1) {
    if (bytes[i + 2] > 1) {
      i += 2;
    } else if (bytes[i] === 0 && bytes[i + 1] === 0 && bytes[i + 2] === 1 && bytes[i + 3] === 0xb6) {
      if (!first) starts.push(i);
      first = false;
      i += 3;
    }
  }
  return starts;
}

function sendAndReceive(at, size, timeUs) {
  let sent = module._vd_send(decoder, at, size, timeUs);
  if (sent === 1) { // the pictures waiting first, then the unit goes in
    receiveAll();
    sent = module._vd_send(decoder, at, size, timeUs);
  }
  // A damaged unit is passed over, as a hardware decoder would: the next key frame mends it.
  if (sent >= 0) receiveAll();
}

function decode(data, timeUs) {
  if (data.byteLength > inputSize) {
    if (input) module._free(input);
    // libavcodec reads up to 64 bytes past the end of a packet: zeros there.
    inputSize = data.byteLength;
    input = module._malloc(inputSize + 64);
    if (!input) {
      inputSize = 0;
      fail('the WebAssembly decoder is out of memory');
      return;
    }
  }
  // HEAPU8 is read after the malloc: the memory may have grown.
  const bytes = new Uint8Array(data);
  module.HEAPU8.set(bytes, input);
  module.HEAPU8.fill(0, input + data.byteLength, input + data.byteLength + 64);
  // The pictures after the first have the unit's time and a microsecond more each: in order,
  // told apart.
  const starts = pictureStarts(bytes);
  starts.forEach((start, n) => {
    const end = n + 1 < starts.length ? starts[n + 1] : bytes.length;
    sendAndReceive(input + start, end - start, timeUs + n);
  });
}

onmessage = (event) => {
  const message = event.data;
  if (message.type === 'open') {
    ready = open(message.codec);
    ready.catch((error) => fail(String(error && error.message ? error.message : error)));
    return;
  }
  ready.then(() => {
    if (message.type === 'decode') {
      decode(message.data, message.timeUs);
    } else if (message.type === 'drain') {
      // The end of the stream, then ready for more as after a seek.
      if (module._vd_send(decoder, 0, 0, 0) >= 0) receiveAll();
      module._vd_flush(decoder);
    }
    postMessage({ type: 'done' });
  }, () => postMessage({ type: 'done' }));
};
