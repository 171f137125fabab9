// A swipe on a live view turns its camera. Pure.

// A swipe this long (CSS pixels) counts; anything shorter is a tap.
const SWIPE = 40;

// The pan/tilt move a swipe of (dx, dy) asks for: the way the finger went; none for a tap.
export function swipeMove(dx, dy) {
  if (Math.max(Math.abs(dx), Math.abs(dy)) < SWIPE) return null;
  if (Math.abs(dx) >= Math.abs(dy)) return dx < 0 ? 'left' : 'right';
  return dy < 0 ? 'up' : 'down';
}
