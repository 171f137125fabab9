// The page as the program serves it: every module app.js reaches is among the files built into
// the program (tools/CMakeLists.txt's web_files), nothing is fetched from elsewhere, and each
// name a module imports is one its module exports (a browser would refuse the whole page).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { projectFile } from './fixtures.mjs';

const WEB = 'tools/serve/web/';
// Served beside web_files, made by the build: the WebAssembly decoder (a module of emscripten's).
const MADE = new Set(['vlnet_decoder.js']);
// Modules started other than by an import: the page, the workers it starts, the decoder bench.
function entries() {
  const workers = [...projectFile(WEB + 'decoders.js')
    .matchAll(/new Worker\(new URL\('\.\/([a-z0-9_]+\.js)'/g)].map((m) => m[1]);
  assert.ok(workers.length > 0, 'the decoders\' worker');
  return ['app.js', 'decoder_bench.js', ...workers];
}

function embedded() {
  const found = projectFile('tools/CMakeLists.txt').match(/set\(web_files([^)]*)\)/);
  assert.ok(found, 'web_files in tools/CMakeLists.txt');
  return new Set(found[1].split(/\s+/).filter(Boolean));
}

// What `name` imports: [{ target: './x.js', names: [...] }].
function importsOf(name) {
  const source = projectFile(WEB + name);
  return [...source.matchAll(/^import\s*\{([^}]*)\}\s*from\s+'([^']+)';/gm)].map((m) => ({
    target: m[2],
    names: m[1].split(',').map((n) => n.trim()).filter(Boolean),
  }));
}

// Every import statement of a module, in whatever form, by its target.
function importTargets(name) {
  const source = projectFile(WEB + name);
  return [...source.matchAll(/^\s*import\b[^;]*?['"]([^'"]+)['"]/gm)].map((m) => m[1]);
}

test('index.html loads app.js as a module from the page\'s own origin', () => {
  const scripts = [...projectFile(WEB + 'index.html').matchAll(/<script\b[^>]*>/g)].map((m) => m[0]);
  assert.deepEqual(scripts, ['<script type="module" src="/app.js">']);
});

test('every module the page imports is built into the program, by a path of its own origin', () => {
  const files = embedded();
  const seen = new Set();
  const pending = entries();
  while (pending.length > 0) {
    const name = pending.pop();
    if (seen.has(name)) continue;
    seen.add(name);
    if (MADE.has(name)) {
      assert.match(projectFile('tools/CMakeLists.txt'), new RegExp(`/${name}\\b`), `${name} is not built in`);
      continue;
    }
    assert.ok(files.has(name), `${name} is not in web_files`);
    for (const target of importTargets(name)) {
      assert.match(target, /^\.\/[a-z0-9_]+\.js$/, `${name} imports ${target}`);
      pending.push(target.slice(2));
    }
  }
  assert.ok(seen.size > 1);
  const unused = [...files].filter((f) => f.endsWith('.js') && !seen.has(f));
  assert.deepEqual(unused, [], 'built in but imported by nothing');
});

test('each name a module imports is exported by the module it names', async () => {
  for (const name of embedded()) {
    if (!name.endsWith('.js')) continue;
    const statements = importsOf(name);
    // The made module is emscripten's, imported by its default export (and not there to read).
    const own = importTargets(name).filter((target) => !MADE.has(target.slice(2)));
    assert.equal(statements.length, own.length, `${name}: an import of another form`);
    for (const { target, names } of statements) {
      // The imported modules touch no document until called; only app.js starts the page.
      const exported = await import(new URL(`../../${WEB}${target.slice(2)}`, import.meta.url));
      for (const imported of names) assert.ok(imported in exported, `${name}: ${imported} from ${target}`);
    }
  }
});
