// Writing text to the clipboard from a click whose text is still on its way (a backend reply).
// The web view allows a clipboard write only while the click's activation lasts, which an await
// before the write outlives: the write starts at once with a promised item, and the browser waits
// for the text. Without promised items (the test environment), the text is awaited and written.

/** Starts the clipboard write now; resolves once the text is on the clipboard. */
export function writeClipboardText(text: Promise<string> | string): Promise<void> {
  const clipboard = navigator.clipboard as Clipboard | undefined;
  if (!clipboard) return Promise.reject(new Error("The clipboard is not available."));
  if (typeof ClipboardItem !== "undefined" && typeof clipboard.write === "function") {
    const blob = Promise.resolve(text).then((t) => new Blob([t], { type: "text/plain" }));
    return clipboard.write([new ClipboardItem({ "text/plain": blob })]);
  }
  return Promise.resolve(text).then((t) => clipboard.writeText(t));
}
