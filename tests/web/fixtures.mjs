// The fixture files the C++ tests read too (tests/fixtures), and the project's own files.
import { readFileSync } from 'node:fs';

const root = new URL('../../', import.meta.url);

export function projectFile(path) {
  return readFileSync(new URL(path, root), 'utf8');
}

// A fixture's lines without comments and blank lines.
export function fixtureLines(name) {
  return projectFile(`tests/fixtures/${name}`).split('\n')
    .filter((line) => line.trim() !== '' && !line.startsWith('#'));
}

export function fromHex(hex) {
  return Uint8Array.from(hex.replace(/\s+/g, '').match(/../g) || [], (pair) => parseInt(pair, 16));
}

// media_messages.txt: [{ name, fields: {NAME: text}, bytes: Uint8Array }].
export function goldenMessages() {
  const messages = [];
  for (const line of fixtureLines('media_messages.txt')) {
    const space = line.indexOf(' ');
    const key = space < 0 ? line : line.slice(0, space);
    const value = space < 0 ? '' : line.slice(space + 1);
    if (key === 'message') messages.push({ name: value, fields: {}, hex: '' });
    else if (key === 'bytes') messages.at(-1).hex += value;
    else messages.at(-1).fields[key] = value;
  }
  return messages.map(({ name, fields, hex }) => ({ name, fields, bytes: fromHex(hex) }));
}

// sequence_parameter_sets.txt: [{ codec, width, height, codecString, colours, sps, what }].
export function sequenceParameterSets() {
  return fixtureLines('sequence_parameter_sets.txt').map((line) => {
    const [codec, width, height, codecString, colours, hex, ...what] = line.split(/\s+/);
    return { codec, width: Number(width), height: Number(height), codecString, colours,
             sps: fromHex(hex), what: what.join(' ') };
  });
}

// page_commands.txt: [{ what: [word, ...], text }].
export function pageCommands() {
  return fixtureLines('page_commands.txt').map((line) => {
    const [what, text] = line.split(' | ');
    return { what: what.split(' ').filter(Boolean), text };
  });
}
