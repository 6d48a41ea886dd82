// Page-wide handlers every window needs: outside links and window drag regions.

const INTERACTIVE = "a, button, input, select, textarea, [role='button'], [contenteditable='true']";

/** The element that starts a window drag, unless an interactive element is in the way. */
export function dragRegionFor(target: Element | null): Element | null {
  for (let node = target; node; node = node.parentElement) {
    if (node.hasAttribute("data-tolvanmere-drag-region")) return node;
    if (node.matches(INTERACTIVE)) return null;
  }
  return null;
}

/** The address of a clicked link that must leave through the opener, if any. */
export function outsideLinkFor(target: Element | null, pageOrigin: string): string | null {
  const anchor = target?.closest("a[href]");
  if (!anchor) return null;
  const href = anchor.getAttribute("href") ?? "";
  let url: URL;
  try {
    url = new URL(href, document.baseURI);
  } catch {
    return null;
  }
  return url.origin === pageOrigin ? null : url.href;
}

export function installPageHandlers(doc: Document = document): () => void {
  const onMouseDown = (event: MouseEvent) => {
    if (event.button !== 0 || !dragRegionFor(event.target as Element | null)) return;
    event.preventDefault();
    void import("../ipc/window").then(({ getCurrentWindow }) =>
      getCurrentWindow()
        .startDragging()
        .catch((error: unknown) => console.error("[Tolvanmere] window drag failed:", error)),
    );
  };
  const onClick = (event: MouseEvent) => {
    const target = event.target as Element | null;
    const url = outsideLinkFor(target, window.location.origin);
    if (url === null) return;
    // The page itself never navigates away; outside addresses go to the user's applications.
    event.preventDefault();
    void import("../ipc/shell").then(({ isOpenableUrl, openUrl }) => {
      if (!isOpenableUrl(url)) {
        console.error("[Tolvanmere] refused to open link:", url);
        return;
      }
      openUrl(url).catch((error: unknown) =>
        console.error("[Tolvanmere] open link failed:", error),
      );
    });
  };
  doc.addEventListener("mousedown", onMouseDown);
  doc.addEventListener("click", onClick);
  return () => {
    doc.removeEventListener("mousedown", onMouseDown);
    doc.removeEventListener("click", onClick);
  };
}
