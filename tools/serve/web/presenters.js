// The ways a decoded picture is put on the screen, behind one interface:
//   present(frame)  shows a VideoFrame (the caller keeps it and closes it once the answer is
//                   in): true, or a promise of true, when shown; a throw or a rejection when the
//                   presenter cannot go on
//   clear()         shows nothing until the next picture
//   size            { width, height } of what is shown
//   pixels()        { width, height, rgba } of what is shown, read back (the tests)
//   close()         its element and its resources gone
// Which one, best first, is chosen in one place per kind of decoder output (`presenterOrder`);
// `Screen` goes down that list when one fails, down to the 2D canvas.
//
// Measured in headless Chromium without a GPU (bench/serve.sh; docs/benchmarks.md): the track
// generator into a <video> costs least (the picture goes to the compositor as it is, scaled
// there), the 2D canvas next (a conversion to RGB in the page's renderer), WebGL most (software
// GL draws every pixel through SwiftShader). With a GPU, WebGL is as cheap as the track.

// What a decoder hands on: WebCodecs' VideoFrame in whatever format the browser decoded to, or
// the WebAssembly decoder's frames, I420 in a VideoFrame.
export const OUTPUT = Object.freeze({ VIDEO_FRAME: 'videoframe', I420: 'i420' });

export const PRESENTER_NAMES = Object.freeze(['track', 'webgl', '2d']);

// Best first, per kind of output. Both kinds go to the compositor as they are where the
// browser can take a track; WebGL only on a GPU (texture uploads, the I420 planes as three
// textures converted by a shader); the 2D canvas everywhere, last.
const ORDER = {
  [OUTPUT.VIDEO_FRAME]: ['track', 'webgl', '2d'],
  [OUTPUT.I420]: ['track', 'webgl', '2d'],
};

// The presenters to try for `kind`, given what the browser can do (`can`: { track, webgl, gpu })
// and the one asked for by the page's `draw` option, if any: that one first when the browser
// has it, whatever its cost (to measure it), then the 2D canvas.
export function presenterOrder(kind, can, asked) {
  const usable = (name) => name === '2d' || (name === 'track' && can.track) ||
    (name === 'webgl' && can.webgl);
  if (PRESENTER_NAMES.includes(asked) && usable(asked)) return asked === '2d' ? ['2d'] : [asked, '2d'];
  const order = ORDER[kind] || ORDER[OUTPUT.VIDEO_FRAME];
  return order.filter((name) => usable(name) && (name !== 'webgl' || can.gpu));
}

// The presenters in turn: a presenter that cannot be made, throws, rejects or reports itself
// lost (a WebGL context lost) gives way to the next; the picture it failed on is not shown
// again. `make(name, lost)` makes one (`lost(error)` for what fails outside a call);
// `changed(name)` is told of each one taken (null: none is left).
export class Screen {
  constructor(order, { make, changed = () => {}, failed = () => {} }) {
    this.order = order;
    this.make = make;
    this.changed = changed;
    this.failed = failed;
    this.at = -1;
    this.current = null;
    this.next();
  }

  get name() {
    return this.current ? this.order[this.at] : null;
  }

  next(error) {
    if (error) this.failed(error);
    if (this.current) {
      try { this.current.close(); } catch { /* it is given up anyway */ }
      this.current = null;
    }
    while (!this.current && ++this.at < this.order.length) {
      const at = this.at;
      try {
        this.current = this.make(this.order[at], (lost) => { if (this.at === at) this.next(lost); });
      } catch (failure) {
        this.failed(failure);
      }
    }
    this.changed(this.name);
  }

  // True (or a promise of it) when the picture was shown, false when nothing can show it.
  present(frame) {
    if (!this.current) return false;
    const at = this.at;
    let shown;
    try {
      shown = this.current.present(frame);
    } catch (error) {
      this.next(error);
      return false;
    }
    if (!shown || typeof shown.then !== 'function') return shown;
    return shown.then((done) => done, (error) => {
      if (this.at === at) this.next(error);
      return false;
    });
  }

  clear() {
    if (this.current) this.current.clear();
  }

  get size() {
    return this.current ? this.current.size : { width: 0, height: 0 };
  }

  pixels() {
    return this.current ? this.current.pixels() : null;
  }

  // Pictures the browser put on the screen, where it says (the <video>'s frame callbacks);
  // else null.
  get presented() {
    return this.current && this.current.presented !== undefined ? this.current.presented : null;
  }

  close() {
    if (this.current) this.current.close();
    this.current = null;
  }
}

// ---- In the browser --------------------------------------------------------------------

let capabilities = null;

// What this browser can do, asked once a page.
export function browserCapabilities() {
  if (capabilities) return capabilities;
  const track = typeof globalThis.VideoTrackGenerator === 'function' ||
    typeof globalThis.MediaStreamTrackGenerator === 'function';
  let webgl = false;
  let gpu = false;
  try {
    const gl = document.createElement('canvas').getContext('webgl2');
    if (gl) {
      webgl = true;
      const info = gl.getExtension('WEBGL_debug_renderer_info');
      const renderer = String(gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER));
      gpu = !/swiftshader|llvmpipe|softpipe|software|basic render/i.test(renderer);
      const lose = gl.getExtension('WEBGL_lose_context');
      if (lose) lose.loseContext();
    }
  } catch {
    webgl = false;
  }
  capabilities = { track, webgl, gpu };
  return capabilities;
}

// The element a presenter draws on: the page's own canvas for the first one that asks for a
// canvas, else one of its own beside it with the same classes, the page's canvas hidden.
// `hidden` follows the player's (a playback shown as MP4 hides it).
class Surface {
  constructor(placeholder) {
    this.placeholder = placeholder;
    this.claimed = false;
    this.hidden = placeholder.hidden;
    this.shown = placeholder;
  }

  element(tag) {
    if (tag === 'canvas' && !this.claimed) {
      this.claimed = true;
      this.placeholder.hidden = this.hidden;
      this.shown = this.placeholder;
      return this.placeholder;
    }
    const element = document.createElement(tag);
    element.className = this.placeholder.className;
    element.hidden = this.hidden;
    this.placeholder.after(element);
    this.placeholder.hidden = true;
    this.shown = element;
    return element;
  }

  release(element) {
    if (element === this.placeholder) return;
    element.remove();
    if (this.shown === element) this.shown = this.placeholder;
  }

  setHidden(hidden) {
    this.hidden = hidden;
    this.shown.hidden = hidden;
  }
}

function readCanvas2d(context, width, height) {
  return { width, height, rgba: context.getImageData(0, 0, width, height).data };
}

class CanvasPresenter {
  constructor(surface) {
    this.surface = surface;
    this.canvas = surface.element('canvas');
    this.context = this.canvas.getContext('2d');
    if (!this.context) throw new Error('no 2D context on this canvas');
  }

  present(frame) {
    fit(this.canvas, frame);
    this.context.drawImage(frame, 0, 0, this.canvas.width, this.canvas.height);
    return true;
  }

  clear() {
    this.context.clearRect(0, 0, this.canvas.width, this.canvas.height);
  }

  get size() {
    return { width: this.canvas.width, height: this.canvas.height };
  }

  pixels() {
    return readCanvas2d(this.context, this.canvas.width, this.canvas.height);
  }

  close() {
    this.surface.release(this.canvas);
  }
}

function fit(canvas, frame) {
  const width = frame.displayWidth;
  const height = frame.displayHeight;
  if (width && height && (canvas.width !== width || canvas.height !== height)) {
    canvas.width = width;
    canvas.height = height;
  }
}

const VERTEX = `#version 300 es
in vec2 corner;
out vec2 at;
void main() {
  at = vec2(corner.x + 1.0, 1.0 - corner.y) * 0.5;
  gl_Position = vec4(corner, 0.0, 1.0);
}`;

const RGB_FRAGMENT = `#version 300 es
precision highp float;
in vec2 at;
uniform sampler2D picture;
out vec4 colour;
void main() { colour = vec4(texture(picture, at).rgb, 1.0); }`;

// The I420 planes to RGB: `offset` takes off the black level and the chroma's middle,
// `matrix` is BT.601's or BT.709's, scaled to the picture's range.
const YUV_FRAGMENT = `#version 300 es
precision highp float;
in vec2 at;
uniform sampler2D luma;
uniform sampler2D blue;
uniform sampler2D red;
uniform vec3 offset;
uniform mat3 matrix;
out vec4 colour;
void main() {
  vec3 yuv = vec3(texture(luma, at).r, texture(blue, at).r, texture(red, at).r) - offset;
  colour = vec4(clamp(matrix * yuv, 0.0, 1.0), 1.0);
}`;

// Column-major, as uniformMatrix3fv takes it: R, G, B from Y, U, V.
function yuvMatrix(colorSpace) {
  const bt709 = colorSpace && colorSpace.matrix === 'bt709';
  const full = colorSpace && colorSpace.fullRange;
  const [kr, kb] = bt709 ? [0.2126, 0.0722] : [0.299, 0.114];
  const kg = 1 - kr - kb;
  const y = full ? 1 : 255 / 219;
  const c = full ? 1 : 255 / 224;
  const matrix = [
    y, y, y,
    0, -c * 2 * (1 - kb) * kb / kg, c * 2 * (1 - kb),
    c * 2 * (1 - kr), -c * 2 * (1 - kr) * kr / kg, 0,
  ];
  return { matrix, offset: [full ? 0 : 16 / 255, 128 / 255, 128 / 255] };
}

class WebGlPresenter {
  constructor(surface, kind, lost) {
    this.surface = surface;
    this.canvas = surface.element('canvas');
    this.kind = kind;
    const gl = this.canvas.getContext('webgl2', { alpha: false, antialias: false, depth: false });
    if (!gl) {
      surface.release(this.canvas);
      throw new Error('no WebGL 2 on this canvas');
    }
    this.gl = gl;
    this.onLost = (event) => {
      event.preventDefault();
      lost(new Error('the WebGL context was lost'));
    };
    this.canvas.addEventListener('webglcontextlost', this.onLost);
    this.programs = {};
    this.textures = [0, 1, 2].map(() => this.texture());
    this.data = null;
    this.drawn = null; // 'rgb' or 'yuv': what the textures hold
    const corners = gl.createBuffer();
    gl.bindBuffer(gl.ARRAY_BUFFER, corners);
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), gl.STATIC_DRAW);
    gl.pixelStorei(gl.UNPACK_ALIGNMENT, 1);
  }

  texture() {
    const gl = this.gl;
    const texture = gl.createTexture();
    gl.bindTexture(gl.TEXTURE_2D, texture);
    // The canvas has the picture's size (the page scales it): each pixel its own sample, and
    // each chroma sample taken for its 2 x 2 pixels, as libyuv and libswscale take it.
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.NEAREST);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.NEAREST);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
    return texture;
  }

  program(which) {
    if (this.programs[which]) return this.programs[which];
    const gl = this.gl;
    const shader = (type, source) => {
      const made = gl.createShader(type);
      gl.shaderSource(made, source);
      gl.compileShader(made);
      if (!gl.getShaderParameter(made, gl.COMPILE_STATUS)) throw new Error(gl.getShaderInfoLog(made));
      return made;
    };
    const program = gl.createProgram();
    gl.attachShader(program, shader(gl.VERTEX_SHADER, VERTEX));
    gl.attachShader(program, shader(gl.FRAGMENT_SHADER, which === 'rgb' ? RGB_FRAGMENT : YUV_FRAGMENT));
    gl.linkProgram(program);
    if (!gl.getProgramParameter(program, gl.LINK_STATUS)) throw new Error(gl.getProgramInfoLog(program));
    gl.useProgram(program);
    const corner = gl.getAttribLocation(program, 'corner');
    gl.enableVertexAttribArray(corner);
    gl.vertexAttribPointer(corner, 2, gl.FLOAT, false, 0, 0);
    const names = which === 'rgb' ? ['picture'] : ['luma', 'blue', 'red'];
    names.forEach((name, unit) => gl.uniform1i(gl.getUniformLocation(program, name), unit));
    this.programs[which] = program;
    return program;
  }

  // The WebAssembly decoder's I420 as three planes; anything else the browser converts on
  // upload.
  present(frame) {
    if (this.gl.isContextLost()) throw new Error('the WebGL context was lost');
    if (this.kind === OUTPUT.I420 && frame.format === 'I420') return this.presentPlanes(frame);
    const gl = this.gl;
    fit(this.canvas, frame);
    gl.activeTexture(gl.TEXTURE0);
    gl.bindTexture(gl.TEXTURE_2D, this.textures[0]);
    gl.pixelStorei(gl.UNPACK_ROW_LENGTH, 0);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, frame);
    this.drawn = 'rgb';
    this.draw();
    return true;
  }

  async presentPlanes(frame) {
    const size = frame.allocationSize();
    if (!this.data || this.data.length < size) this.data = new Uint8Array(size);
    const layout = await frame.copyTo(this.data);
    const gl = this.gl;
    if (gl.isContextLost()) throw new Error('the WebGL context was lost');
    fit(this.canvas, frame);
    const width = frame.codedWidth;
    const height = frame.codedHeight;
    const planes = [[width, height], [(width + 1) >> 1, (height + 1) >> 1], [(width + 1) >> 1, (height + 1) >> 1]];
    planes.forEach(([w, h], i) => {
      gl.activeTexture(gl.TEXTURE0 + i);
      gl.bindTexture(gl.TEXTURE_2D, this.textures[i]);
      gl.pixelStorei(gl.UNPACK_ROW_LENGTH, layout[i].stride);
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.R8, w, h, 0, gl.RED, gl.UNSIGNED_BYTE, this.data, layout[i].offset);
    });
    this.colours = yuvMatrix(frame.colorSpace);
    this.drawn = 'yuv';
    this.draw();
    return true;
  }

  draw() {
    const gl = this.gl;
    const program = this.program(this.drawn);
    gl.useProgram(program);
    if (this.drawn === 'yuv') {
      gl.uniformMatrix3fv(gl.getUniformLocation(program, 'matrix'), false, this.colours.matrix);
      gl.uniform3fv(gl.getUniformLocation(program, 'offset'), this.colours.offset);
    }
    this.textures.forEach((texture, unit) => {
      gl.activeTexture(gl.TEXTURE0 + unit);
      gl.bindTexture(gl.TEXTURE_2D, texture);
    });
    gl.viewport(0, 0, this.canvas.width, this.canvas.height);
    gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
  }

  clear() {
    this.drawn = null;
    this.gl.clearColor(0, 0, 0, 0);
    this.gl.clear(this.gl.COLOR_BUFFER_BIT);
  }

  get size() {
    return { width: this.canvas.width, height: this.canvas.height };
  }

  // The last picture drawn again and read at once: the drawing buffer is not kept once shown.
  pixels() {
    const { width, height } = this.canvas;
    const gl = this.gl;
    const rgba = new Uint8Array(width * height * 4);
    if (this.drawn) this.draw();
    else this.clear();
    gl.readPixels(0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, rgba);
    const rows = new Uint8Array(rgba.length); // GL's rows go up
    for (let y = 0; y < height; y++) {
      rows.set(rgba.subarray((height - 1 - y) * width * 4, (height - y) * width * 4), y * width * 4);
    }
    return { width, height, rgba: rows };
  }

  close() {
    this.canvas.removeEventListener('webglcontextlost', this.onLost);
    const lose = this.gl.getExtension('WEBGL_lose_context');
    if (lose && !this.gl.isContextLost()) lose.loseContext();
    this.surface.release(this.canvas);
  }
}

// A track generator into a <video>: the frame goes to the compositor as it is. Its writes are
// taken one at a time; a picture that comes while one is still being taken is dropped (the
// browser is behind) rather than queued.
class TrackPresenter {
  constructor(surface, lost) {
    this.surface = surface;
    const generator = typeof globalThis.VideoTrackGenerator === 'function'
      ? new globalThis.VideoTrackGenerator()
      : new globalThis.MediaStreamTrackGenerator({ kind: 'video' });
    this.track = generator.track || generator;
    this.writer = generator.writable.getWriter();
    this.writer.closed.catch((error) => lost(error || new Error('the video track ended')));
    this.video = surface.element('video');
    this.video.muted = true;
    this.video.playsInline = true;
    this.video.autoplay = true;
    this.video.srcObject = new MediaStream([this.track]);
    this.pending = false;
    this.presented = 0;
    const counted = (now, metadata) => {
      this.presented = metadata.presentedFrames; // callbacks may be fewer than pictures
      this.video.requestVideoFrameCallback(counted);
    };
    if (this.video.requestVideoFrameCallback) this.video.requestVideoFrameCallback(counted);
  }

  present(frame) {
    if (this.pending) return false;
    this.pending = true;
    this.video.style.visibility = '';
    const copy = frame.clone(); // the write takes it
    return this.writer.write(copy).then(() => {
      this.pending = false;
      return true;
    }, (error) => {
      this.pending = false;
      copy.close();
      throw error;
    });
  }

  clear() {
    this.video.style.visibility = 'hidden';
  }

  get size() {
    return { width: this.video.videoWidth, height: this.video.videoHeight };
  }

  pixels() {
    const { width, height } = this.size;
    if (!width || !height) return null;
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext('2d', { willReadFrequently: true });
    context.drawImage(this.video, 0, 0, width, height);
    return readCanvas2d(context, width, height);
  }

  close() {
    this.writer.close().catch(() => {});
    this.track.stop();
    this.video.srcObject = null;
    this.surface.release(this.video);
  }
}

// The screen of one player over its page canvas, for one kind of decoder output. `asked`: the
// page's `draw` option; `changed(name)`, `failed(error)` as for Screen.
export function createScreen(canvas, kind, { asked, changed, failed }) {
  const surface = new Surface(canvas);
  const make = (name, lost) => {
    if (name === 'track') return new TrackPresenter(surface, lost);
    if (name === 'webgl') return new WebGlPresenter(surface, kind, lost);
    return new CanvasPresenter(surface);
  };
  const screen = new Screen(presenterOrder(kind, browserCapabilities(), asked), { make, changed, failed });
  screen.setHidden = (hidden) => surface.setHidden(hidden);
  return screen;
}
