// What the timeline draws, pure: the server's answer (GET /api/timeline) laid on a time axis as
// boxes in pixels, a row per camera: its spans (continuous and event), its gaps and its events.
// A piece narrower than a pixel is drawn one pixel wide, so that nothing recorded disappears.

export const MIN_BOX_PX = 1;

function box(axis, start, end, extra) {
  const left = Math.max(0, axis.x(start));
  const right = Math.min(axis.width, axis.x(end));
  if (right <= 0 || left >= axis.width) return null;
  return { left, width: Math.max(MIN_BOX_PX, right - left), start, end, ...extra };
}

// [{ camera, boxes: [{ kind: 'continuous'|'event'|'gap'|'open'|'mark', left, width, start,
// end, ... }] }]: spans first (continuous under event), then gaps ('open': the one up to now of
// a camera that records), then event marks.
export function layOut(answer, axis) {
  const rows = [];
  for (const line of (answer && answer.cameras) || []) {
    const boxes = [];
    const spans = [...(line.spans || [])].sort((a, b) => (a.type === 'event') - (b.type === 'event'));
    for (const span of spans) {
      const b = box(axis, span.start, span.end, { kind: span.type === 'event' ? 'event' : 'continuous', segments: span.segments });
      if (b) boxes.push(b);
    }
    for (const gap of line.gaps || []) {
      // Up to now on a camera that records: its segment being written, not yet in the catalog.
      const open = line.recording && gap.end >= answer.now - (answer.resolution || 0);
      const b = box(axis, gap.start, gap.end, { kind: open ? 'open' : 'gap' });
      if (b) boxes.push(b);
    }
    for (const mark of line.events || []) {
      const b = box(axis, mark.start, mark.end, { kind: 'mark', event: mark.kind, count: mark.count });
      if (b) boxes.push(b);
    }
    rows.push({ camera: line.camera, boxes });
  }
  return rows;
}

// Whether a camera's row has recordings at `time`: the spans of the answer, as drawn.
export function recordedAt(answer, camera, time) {
  const line = ((answer && answer.cameras) || []).find((l) => l.camera === camera);
  return !!line && (line.spans || []).some((s) => s.start <= time && time < s.end);
}

// A selection dragged from `a` to `b` (either order) as a range, or null when it is too short to
// be one (a click).
export function selection(a, b, shortest = 1000) {
  const from = Math.min(a, b);
  const to = Math.max(a, b);
  return to - from >= shortest ? { from, to } : null;
}

// The query of the timeline fitted to the axis: its range and one pixel's milliseconds.
export function timelineQuery(axis) {
  return new URLSearchParams({
    from: String(Math.max(0, Math.floor(axis.start))),
    to: String(Math.ceil(axis.end)),
    resolution: String(axis.resolution()),
  }).toString();
}
