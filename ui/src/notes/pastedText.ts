// Pasted plain text as paragraphs, one a line, built straight from the text. The editor's own way
// writes every line into the page and reads it back, which for a paste of thousands of lines
// costs more than the drawing of it.
import { Fragment, Slice, type ResolvedPos } from "@tiptap/pm/model";
import { Plugin } from "@tiptap/pm/state";
import type { EditorView } from "@tiptap/pm/view";
import { Extension } from "@tiptap/react";

export function plainTextSlice(
  text: string,
  $context: ResolvedPos,
  _plain: boolean,
  view: EditorView,
): Slice {
  const { schema } = view.state;
  const marks = $context.marks();
  // Line breaks in a row make one break, as the editor's own reading of pasted text does.
  const paragraphs = text
    .split(/(?:\r\n?|\n)+/)
    .map((line) => schema.nodes.paragraph!.create(null, line ? schema.text(line, marks) : null));
  return new Slice(Fragment.from(paragraphs), 0, 0);
}

/** Puts in pasted plain text of several lines without the editor's Markdown paste rules when
 * none can match: bold and italic look for "*" and "_", and looking through 16,000 pasted lines
 * costs 35 ms a rule. The lines are looked through in the slice: reading the clipboard's
 * megabyte again costs more. */
export function pastePlainLines(view: EditorView, event: ClipboardEvent, slice: Slice): boolean {
  const data = event.clipboardData;
  if (!data || slice.content.childCount < 2 || data.getData("text/html")) return false;
  let marked = false;
  slice.content.forEach((line) => {
    marked ||= /[*_]/.test(line.textContent);
  });
  if (marked) return false;
  view.dispatch(view.state.tr.replaceSelection(slice).scrollIntoView().setMeta("paste", true));
  return true;
}

/** Each type of a paste's clipboard data read once. The editor, its paste rules and the
 * handlers above each read "text/html" (six reads of 25 to 38 ms in the web view, which asks the
 * program that owns the clipboard each time): the first read is kept for the others. */
export const PasteReadOnce = Extension.create({
  name: "pasteReadOnce",

  addProseMirrorPlugins() {
    return [
      new Plugin({
        view(view) {
          const keep = (event: ClipboardEvent) => {
            const data = event.clipboardData;
            if (!data || !(event.target instanceof Node) || !view.dom.contains(event.target))
              return;
            const read = new Map<string, string>();
            const getData = (type: string) => {
              let value = read.get(type);
              if (value === undefined) read.set(type, (value = data.getData(type)));
              return value;
            };
            const once = new Proxy(data, {
              get(target, key) {
                if (key === "getData") return getData;
                const value: unknown = Reflect.get(target, key, target);
                return typeof value === "function" ? value.bind(target) : value;
              },
            });
            Object.defineProperty(event, "clipboardData", { value: once });
          };
          // On the page, before any handler of the editor's own sees the event.
          document.addEventListener("paste", keep, true);
          return { destroy: () => document.removeEventListener("paste", keep, true) };
        },
      }),
    ];
  },
});
