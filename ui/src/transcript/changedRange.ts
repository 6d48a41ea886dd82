// Where two versions of a text differ, found a block at a time: a paragraph may hold millions of
// characters and is compared on every keystroke.

const BLOCK = 1024;

/** How many characters two texts share at their start, compared a block at a time. */
function commonStart(a: string, b: string): number {
  const most = Math.min(a.length, b.length);
  let at = 0;
  while (at + BLOCK <= most && a.slice(at, at + BLOCK) === b.slice(at, at + BLOCK)) at += BLOCK;
  while (at < most && a.charCodeAt(at) === b.charCodeAt(at)) at += 1;
  return at;
}

/** How many characters two texts share at their end, not reaching into the first `skip`. */
function commonEnd(a: string, b: string, skip: number): number {
  const most = Math.min(a.length, b.length) - skip;
  let at = 0;
  while (
    at + BLOCK <= most &&
    a.slice(a.length - at - BLOCK, a.length - at) === b.slice(b.length - at - BLOCK, b.length - at)
  )
    at += BLOCK;
  while (at < most && a.charCodeAt(a.length - 1 - at) === b.charCodeAt(b.length - 1 - at)) at += 1;
  return at;
}

/** The part of `old` that `next` replaced: [start, oldEnd) became [start, newEnd). */
export function changedRange(old: string, next: string) {
  const start = commonStart(old, next);
  const end = commonEnd(old, next, start);
  return { start, oldEnd: old.length - end, newEnd: next.length - end };
}
