// Where one character as a reader sees it (a grapheme cluster) begins and ends: a family emoji,
// a flag, a letter with its accents or a Hangul syllable of jamo is one, however many code
// points it holds. Only the text near an offset is segmented: a paragraph may hold millions.

const segmenter = new Intl.Segmenter(undefined, { granularity: "grapheme" });

/** How far around an offset the text is segmented; a cluster longer than this is cut. */
const REACH = 256;

/** Whether the code point at `at` is a regional indicator (half of a flag). */
function regionalAt(text: string, at: number): boolean {
  const cp = text.codePointAt(at) ?? 0;
  return cp >= 0x1f1e6 && cp <= 0x1f1ff;
}

/** How far back a run of regional indicators is followed to its start. */
const FLAGS_REACH = 1 << 16;

/** A point from which segmenting gives the true clusters near `offset`: before the run of
 * regional indicators around it (flags pair from the start of their run), some way further back
 * still, so that the cluster segmenting starts in has ended before `offset`. */
function safeStart(text: string, offset: number): number {
  const low = text.charCodeAt(offset);
  let at = low >= 0xdc00 && low <= 0xdfff ? offset - 1 : offset;
  const most = Math.max(0, offset - FLAGS_REACH);
  while (at >= 2 + most && regionalAt(text, at - 2)) at -= 2;
  return Math.max(0, at - REACH);
}

/** The cluster boundaries within [from, to] that segmenting the text near them gives. */
function boundaries(text: string, from: number, to: number): number[] {
  const start = safeStart(text, from);
  const end = Math.min(text.length, to + REACH);
  const out: number[] = [];
  for (const { index } of segmenter.segment(text.slice(start, end))) {
    const at = start + index;
    if (at > to) break;
    if (at >= from) out.push(at);
  }
  if (end === text.length && to >= text.length) out.push(text.length);
  return out;
}

/** The start of the cluster that ends at or holds the position just before `offset`. */
export function previousCluster(text: string, offset: number): number {
  if (offset <= 0) return 0;
  const at = Math.min(offset, text.length);
  const found = boundaries(text, Math.max(0, at - REACH), at - 1);
  return found.length > 0 ? found[found.length - 1] : Math.max(0, at - REACH);
}

/** The end of the cluster that starts at or holds `offset`. */
export function nextCluster(text: string, offset: number): number {
  if (offset >= text.length) return text.length;
  const found = boundaries(text, offset + 1, Math.min(text.length, offset + REACH));
  return found.length > 0 ? found[0] : Math.min(text.length, offset + REACH);
}

/** `at` itself when a cluster starts there, else the start of the cluster that holds it. */
export function clusterStart(text: string, at: number): number {
  if (at <= 0 || at >= text.length) return Math.max(0, Math.min(at, text.length));
  return previousCluster(text, at + 1);
}
