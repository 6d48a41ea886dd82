// Text nodes the page keeps itself rather than leaving them to React.

/** Rewrites a text node's data to `text` by replacing only what lies between their common start
 * and end. */
export function patchText(node: Text, text: string) {
  const old = node.data;
  if (old === text) return;
  const most = Math.min(old.length, text.length);
  let start = 0;
  while (start < most && old.charCodeAt(start) === text.charCodeAt(start)) start += 1;
  let end = 0;
  while (
    end < most - start &&
    old.charCodeAt(old.length - 1 - end) === text.charCodeAt(text.length - 1 - end)
  )
    end += 1;
  node.replaceData(start, old.length - start - end, text.slice(start, text.length - end));
}
