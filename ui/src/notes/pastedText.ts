// Pasted plain text as paragraphs, one a line, built straight from the text. The editor's own way
// writes every line into the page and reads it back, which for a paste of thousands of lines
// costs more than the drawing of it.
import { Fragment, Slice, type ResolvedPos } from "@tiptap/pm/model";
import type { EditorView } from "@tiptap/pm/view";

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
 * costs 35 ms a rule. */
export function pastePlainLines(view: EditorView, event: ClipboardEvent, slice: Slice): boolean {
  const data = event.clipboardData;
  if (!data || data.getData("text/html") || slice.content.childCount < 2) return false;
  if (/[*_]/.test(data.getData("text/plain"))) return false;
  view.dispatch(view.state.tr.replaceSelection(slice).scrollIntoView().setMeta("paste", true));
  return true;
}
