// Links in the notes as the user writes them: a web address becomes a link once whitespace or a
// line break follows it (or when it is pasted on its own), titled with how to open it, and only a
// Ctrl-click opens it, through the system browser.
import { Extension, Mark, type Editor } from "@tiptap/react";
import { Plugin, PluginKey } from "@tiptap/pm/state";
import type { EditorView } from "@tiptap/pm/view";
import { openUrl } from "../ipc/shell";
import { linkTitle, pastedTablesAsLines, safeLink } from "./notesMarkdown";

export { linkTitle };

const TRAILING = /[.,;:!?)\]'"]+$/;

/** The link a typed word makes: its length in the word and its address; null when none. */
export function linkTarget(word: string): { length: number; href: string } | null {
  if (!/^(https?:\/\/|www\.)/i.test(word)) return null;
  const address = word.replace(TRAILING, "");
  if (address.length <= 3) return null;
  return {
    length: address.length,
    href: /^https?:\/\//i.test(address) ? address : `https://${address}`,
  };
}

/** Marks the word that ends at `end` as a link when it is an address; true when it did. */
function linkWordBefore(view: EditorView, end: number): boolean {
  const { state } = view;
  const linkType = state.schema.marks.link;
  if (!linkType) return false;
  const $end = state.doc.resolve(end);
  if (!$end.parent.isTextblock) return false;
  const before = $end.parent.textBetween(0, $end.parentOffset, undefined, "\ufffc");
  const word = /\S+$/.exec(before)?.[0];
  const target = word ? linkTarget(word) : null;
  if (!word || !target) return false;
  const from = end - word.length;
  if (state.doc.rangeHasMark(from, from + target.length, linkType)) return false;
  view.dispatch(
    state.tr.addMark(
      from,
      from + target.length,
      linkType.create({ href: target.href, title: linkTitle(target.href) }),
    ),
  );
  return true;
}

function openLinkAt(view: EditorView, pos: number): boolean {
  const linkType = view.state.schema.marks.link;
  const mark =
    linkType &&
    view.state.doc
      .resolve(pos)
      .marks()
      .find((m) => m.type === linkType);
  const href = mark?.attrs.href;
  if (typeof href !== "string") return false;
  openUrl(href).catch((error) => console.error("open link", error));
  return true;
}

/** A link of the notes. Drawn without an address the web view could follow by itself: the
 * address lives in the mark, and only the Ctrl-click below opens it. */
export const NotesLink = Mark.create({
  name: "link",
  inclusive: false,
  keepOnSplit: false,
  addAttributes() {
    return {
      href: {
        default: null,
        parseHTML: (element) => element.getAttribute("href") ?? element.getAttribute("data-href"),
        renderHTML: (attrs) => ({ "data-href": attrs.href as string | null }),
      },
      title: { default: null },
    };
  },
  // A pasted link to anything but a web or mail address keeps its text only.
  parseHTML() {
    const safe = (element: HTMLElement) =>
      safeLink(element.getAttribute("href") ?? element.getAttribute("data-href") ?? "")
        ? null
        : false;
    return [
      { tag: "a[href]", getAttrs: safe },
      { tag: "a[data-href]", getAttrs: safe },
    ];
  },
  renderHTML({ HTMLAttributes }) {
    return ["a", HTMLAttributes, 0];
  },
});

function cancelLinkDefault(_view: EditorView, event: MouseEvent): boolean {
  if (event.target instanceof Element && event.target.closest("a")) event.preventDefault();
  return false;
}

export const NotesLinks = Extension.create({
  name: "notesLinks",

  addProseMirrorPlugins() {
    const editor: Editor = this.editor;
    return [
      new Plugin({
        key: new PluginKey("notesLinks"),
        props: {
          handleTextInput(view, from, to, text) {
            if (!/^\s+$/.test(text) || from !== to) return false;
            if (!linkWordBefore(view, from)) return false;
            // The whitespace goes in after the link, outside it.
            const { state } = view;
            const linkType = state.schema.marks.link;
            view.dispatch(state.tr.removeStoredMark(linkType).insertText(text, from));
            return true;
          },
          handleKeyDown(view, event) {
            if (event.key === "Enter" && view.state.selection.empty) {
              linkWordBefore(view, view.state.selection.from);
            }
            return false;
          },
          handlePaste(view, event, slice) {
            // An address is one line: several lines are not read again from the clipboard
            // (a megabyte costs tens of milliseconds a read).
            if (slice.content.childCount > 1) return false;
            const text = event.clipboardData?.getData("text/plain")?.trim() ?? "";
            const target = text && !/\s/.test(text) ? linkTarget(text) : null;
            if (!target || target.length !== text.length || !editor.isEditable) return false;
            const linkType = view.state.schema.marks.link;
            const { from, to } = view.state.selection;
            const node = view.state.schema.text(text, [
              linkType.create({ href: target.href, title: linkTitle(target.href) }),
            ]);
            view.dispatch(view.state.tr.replaceWith(from, to, node).removeStoredMark(linkType));
            return true;
          },
          transformPastedHTML: pastedTablesAsLines,
          handleClick(view, pos, event) {
            if (!event.ctrlKey && !event.metaKey) return false;
            return openLinkAt(view, pos);
          },
          // The web view would follow a clicked link itself (a new window for the browser, on
          // top of the Ctrl-click above): the page opens links, the web view never does.
          handleDOMEvents: {
            click: cancelLinkDefault,
            auxclick: cancelLinkDefault,
          },
        },
      }),
    ];
  },
});
