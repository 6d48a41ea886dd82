// Native input on the transcript: every edit, paste, cut, undo and composition becomes a change
// of the editor's model; the web view never edits the rendered text itself.
import { useEffect, type Dispatch, type RefObject, type SetStateAction } from "react";
import { nextCluster, previousCluster } from "../lib/graphemes";
import type { Caret, TranscriptEditor } from "./editor";
import { applySelection, domPoint, readSelection, type SelectionCarets } from "./selection";
import { isWideCjk, tokenize } from "./text";
import { LONG_PARAGRAPH, modelText } from "./textNode";
import { HUGE_PARAGRAPH } from "./textParts";

/** Joins pasted paragraphs with one space, none where CJK meets CJK. */
export function pastedText(text: string): string {
  const pieces = text.split(/\r?\n/).filter((p) => p.trim() !== "");
  let out = "";
  for (const piece of pieces) {
    if (out !== "" && !(isWideCjk(out[out.length - 1]) && isWideCjk(piece[0]))) out += " ";
    out += piece;
  }
  return out;
}

/** How far a word step looks from the caret; a longer run of letters is taken in steps. */
const WORD_REACH = 1000;

function previousBoundary(text: string, offset: number, word: boolean): number {
  if (!word) return previousCluster(text, offset);
  // Only the text near the caret is cut into words: a paragraph may hold millions of characters.
  const from = Math.max(0, offset - WORD_REACH);
  const token = tokenize(text.slice(from, offset)).at(-1);
  return token ? from + token.start : from;
}

function nextBoundary(text: string, offset: number, word: boolean): number {
  if (!word) return nextCluster(text, offset);
  const to = Math.min(text.length, offset + WORD_REACH);
  const token = tokenize(text.slice(offset, to))[0];
  return token ? offset + token.end : to;
}

interface NativeEditing {
  rootRef: RefObject<HTMLDivElement | null>;
  editor: TranscriptEditor;
  readOnly: boolean;
  onHistory?: (redo: boolean) => Caret | null;
  /** Where the cursor goes once the change is on screen. */
  pendingCaret: RefObject<Caret | null>;
  /** Rows whose text the web view changed itself, by segment id: a new count draws them afresh. */
  setRedrawn: Dispatch<SetStateAction<Record<number, number>>>;
  /** Only the rows near the view are in the document. */
  virtual?: boolean;
  /** Brings a paragraph's row into view, drawing it first. */
  reveal?: RefObject<(index: number, offset?: number) => void>;
}

/** Where the undo keys belong to the element itself, not to the transcript. */
const OWN_UNDO =
  "input, textarea, select, [contenteditable]:not([contenteditable='false']), [role=dialog]";

/** Keys that move the selection the web view keeps. */
const MOVES = /^(Arrow|Page|Home|End|Tab|Escape)/;

/** Select All, Ctrl+Home and Ctrl+End in a long transcript, whose document holds only the rows
 * near the view: the rows that are drawn show as selected, and the selection of every
 * paragraph is kept here until the pointer or a key moves it. `take` hands out the selection an
 * edit replaces and forgets the whole one; `text` is the whole transcript while it is selected. */
function wholeSelection(
  root: HTMLElement,
  editor: TranscriptEditor,
  virtual: boolean,
  caretLater: (caret: Caret) => void,
) {
  let whole = false;
  /** Whether the selection `take` handed out last was the whole one. */
  let tookWhole = false;
  const paragraphs = () => editor.getState().paragraphs;
  const endOf = (paragraph: number): Caret => ({
    paragraph,
    offset: paragraphs()[paragraph]?.text.length ?? 0,
  });
  const caretTo = (caret: Caret) => {
    if (domPoint(root, caret)) applySelection(root, caret);
    else caretLater(caret);
  };
  const selectAll = () => {
    whole = true;
    const rows = root.querySelectorAll<HTMLElement>("[data-index]");
    const first = Number(rows[0]?.dataset.index ?? 0);
    const last = Number(rows[rows.length - 1]?.dataset.index ?? 0);
    const from = { paragraph: first, offset: 0 };
    // A huge paragraph's start or end may lie in a part that is not drawn.
    if (domPoint(root, from) && domPoint(root, endOf(last)))
      applySelection(root, from, endOf(last));
    else window.getSelection()?.selectAllChildren(root);
  };
  const text = () =>
    whole
      ? paragraphs()
          .map((p) => p.text)
          .join("\n")
      : null;
  const onCopy = (event: ClipboardEvent) => {
    const all = text();
    if (all === null) return;
    event.preventDefault();
    event.clipboardData?.setData("text/plain", all);
  };
  const onPointerDown = () => {
    whole = false;
  };
  root.addEventListener("copy", onCopy);
  root.addEventListener("pointerdown", onPointerDown);
  return {
    text,
    take(): SelectionCarets | null {
      tookWhole = whole;
      if (!whole) return readSelection(root);
      whole = false;
      const from = { paragraph: 0, offset: 0 };
      const to = endOf(Math.max(0, paragraphs().length - 1));
      return {
        anchor: from,
        focus: to,
        from,
        to,
        collapsed: to.paragraph === 0 && to.offset === 0,
      };
    },
    /** The key the selection was taken for did nothing: a whole selection stays whole. */
    keep() {
      whole = tookWhole;
    },
    /** Answers the keys it handles: true when the key was one of them. */
    onKey(event: KeyboardEvent): boolean {
      if (MOVES.test(event.key)) whole = false;
      if (!virtual || !(event.ctrlKey || event.metaKey) || event.altKey || event.shiftKey)
        return false;
      // The web view would go to the first or last row it has drawn, not the transcript's.
      if (event.key === "Home" || event.key === "End") {
        event.preventDefault();
        const last = Math.max(0, paragraphs().length - 1);
        caretTo(event.key === "Home" ? { paragraph: 0, offset: 0 } : endOf(last));
        return true;
      }
      if (event.key.toLowerCase() !== "a") return false;
      event.preventDefault();
      selectAll();
      return true;
    },
    dispose() {
      root.removeEventListener("copy", onCopy);
      root.removeEventListener("pointerdown", onPointerDown);
    },
  };
}

/** Within one paragraph the model's text is what a selection copies: a long paragraph draws
 * some spaces as no-break spaces. Over paragraphs the web view's own reading stands, unless one
 * of them is huge: only its parts near the view are drawn, so the model's texts are copied. */
function modelSelection(editor: TranscriptEditor, sel: SelectionCarets): string {
  const { paragraphs } = editor.getState();
  if (sel.from.paragraph !== sel.to.paragraph && !touchesHuge(paragraphs, sel))
    return window.getSelection()?.toString() ?? "";
  const parts: string[] = [];
  for (let p = sel.from.paragraph; p <= sel.to.paragraph; p += 1) {
    const text = paragraphs[p]?.text ?? "";
    parts.push(
      text.slice(
        p === sel.from.paragraph ? sel.from.offset : 0,
        p === sel.to.paragraph ? sel.to.offset : text.length,
      ),
    );
  }
  return parts.join("\n");
}

function touchesHuge(paragraphs: readonly { text: string }[], sel: SelectionCarets): boolean {
  for (let p = sel.from.paragraph; p <= sel.to.paragraph; p += 1)
    if ((paragraphs[p]?.text.length ?? 0) >= HUGE_PARAGRAPH) return true;
  return false;
}

function copyPart(root: HTMLElement, editor: TranscriptEditor) {
  return (event: ClipboardEvent) => {
    const sel = event.defaultPrevented ? null : readSelection(root);
    if (!sel || sel.collapsed) return;
    if (sel.from.paragraph !== sel.to.paragraph && !touchesHuge(editor.getState().paragraphs, sel))
      return;
    event.preventDefault();
    event.clipboardData?.setData("text/plain", modelSelection(editor, sel));
  };
}

/** The drawn part of a paragraph drawn in parts that the caret is in. */
function composedPart(text: HTMLElement | null): HTMLElement | null {
  const node = window.getSelection()?.focusNode;
  const element = node instanceof Element ? node : node?.parentElement;
  const part = element?.closest<HTMLElement>("[data-part]");
  return part && text?.contains(part) ? part : null;
}

/** The model range a composition changed on the screen: the caret's part in a paragraph drawn in
 * parts (the rest of it is not there to read), else the whole paragraph. */
function composedRange(text: HTMLElement | null, length: number) {
  const part = text?.dataset.length !== undefined ? composedPart(text) : null;
  return part
    ? { from: Number(part.dataset.from), to: Number(part.dataset.to) }
    : { from: 0, to: length };
}

/** A composition begun over a selection across paragraphs: the web view would take the selected
 * rows apart itself, so the selection is closed to its start, where the composition runs; the
 * selection is replaced by its text once it ends, as typing over it would. */
function compositionStart(
  root: HTMLElement,
  editor: TranscriptEditor,
  take: () => SelectionCarets | null,
  across: { current: SelectionCarets | null },
) {
  return () => {
    across.current = null;
    const sel = take();
    if (!sel || sel.from.paragraph === sel.to.paragraph) return;
    applySelection(root, sel.from);
    // A shown translation keeps its paragraphs: the composition goes in at the start.
    if (!editor.translating) across.current = sel;
  };
}

/** After a composition the paragraph's text is taken from the screen and the row drawn afresh. */
function compositionEnd(
  root: HTMLElement,
  editor: TranscriptEditor,
  pendingCaret: RefObject<Caret | null>,
  setRedrawn: Dispatch<SetStateAction<Record<number, number>>>,
  across: { current: SelectionCarets | null },
) {
  return () => {
    const over = across.current;
    across.current = null;
    const sel = readSelection(root);
    if (!sel) return;
    const index = over?.from.paragraph ?? sel.from.paragraph;
    const paragraph = editor.getState().paragraphs[index];
    if (!paragraph) return;
    const text = root.querySelector<HTMLElement>(`[data-index="${index}"] [data-text]`);
    const { from, to } = composedRange(text, paragraph.text.length);
    const before = paragraph.text.slice(from, to);
    const shown = modelText(
      (from === 0 && to === paragraph.text.length ? text : composedPart(text))?.textContent ?? "",
      before,
      paragraph.text.length >= LONG_PARAGRAPH,
    );
    const at = over ? over.from.offset - from : -1;
    const inserted = shown.slice(at, at + shown.length - before.length);
    const replaced =
      over !== null &&
      at >= 0 &&
      shown === before.slice(0, at) + inserted + before.slice(at) &&
      editor.deleteAcross(over.from, over.to, inserted);
    if (replaced) pendingCaret.current = replaced;
    else {
      if (shown !== before) editor.replaceRange(index, from, to, shown);
      pendingCaret.current = sel.from;
    }
    // A paragraph drawn in parts draws the composed part afresh itself, keeping its place.
    if (text?.dataset.length === undefined)
      setRedrawn((r) => ({ ...r, [paragraph.id]: (r[paragraph.id] ?? 0) + 1 }));
  };
}

/** ArrowLeft and ArrowRight at either end of a paragraph go on to the next or the previous one,
 * whichever way the paragraph runs: in one that runs right to left (Arabic, Hebrew) left is
 * forward, and the web view, moving on the screen, stayed put at its end. Inside a paragraph the
 * web view moves itself, a character as a reader sees it at a time. */
function edgeArrows(
  root: HTMLElement,
  editor: TranscriptEditor,
  caretLater: (caret: Caret) => void,
) {
  return (event: KeyboardEvent): boolean => {
    if (event.key !== "ArrowLeft" && event.key !== "ArrowRight") return false;
    if (event.ctrlKey || event.metaKey || event.altKey) return false;
    const sel = readSelection(root);
    if (!sel || (!sel.collapsed && !event.shiftKey)) return false;
    const { focus } = sel;
    const text = root.querySelector(`[data-index="${focus.paragraph}"] [data-text]`);
    if (!text) return false;
    const forward = (event.key === "ArrowRight") === (getComputedStyle(text).direction !== "rtl");
    const paragraphs = editor.getState().paragraphs;
    const length = paragraphs[focus.paragraph]?.text.length ?? 0;
    let to: Caret | null = null;
    if (forward && focus.offset >= length && focus.paragraph < paragraphs.length - 1)
      to = { paragraph: focus.paragraph + 1, offset: 0 };
    else if (!forward && focus.offset === 0 && focus.paragraph > 0)
      to = { paragraph: focus.paragraph - 1, offset: paragraphs[focus.paragraph - 1].text.length };
    if (!to) return false;
    const drawn = domPoint(root, to) !== null;
    if (!drawn && event.shiftKey) return false;
    event.preventDefault();
    if (drawn) applySelection(root, event.shiftKey ? sel.anchor : to, to);
    else caretLater(to);
    return true;
  };
}

/** The undo and redo keys: the page keeps its own history, so they are answered here rather than
 * by the web view. With the focus on a button (Replace All just clicked) or on the page itself
 * they undo the transcript's last change too; a field or dialog keeps its own. */
function historyKeys(
  root: HTMLElement,
  editor: TranscriptEditor,
  pendingCaret: RefObject<Caret | null>,
  onHistory?: (redo: boolean) => Caret | null,
) {
  const onKey = (event: KeyboardEvent) => {
    if (!(event.ctrlKey || event.metaKey) || event.altKey) return;
    const key = event.key.toLowerCase();
    if (key !== "z" && key !== "y") return;
    event.preventDefault();
    const caret = onHistory?.(key === "y" || event.shiftKey) ?? null;
    if (caret) pendingCaret.current = caret;
  };
  const onPageKey = (event: KeyboardEvent) => {
    const target = event.target;
    if (event.defaultPrevented || !(target instanceof Element) || root.contains(target)) return;
    if (!target.closest(OWN_UNDO)) onKey(event);
  };
  document.addEventListener("keydown", onPageKey);
  const stopLaterCaret = editor.onLaterCaret((caret) => {
    pendingCaret.current = caret;
  });
  return {
    onKey,
    dispose() {
      document.removeEventListener("keydown", onPageKey);
      stopLaterCaret();
    },
  };
}

export function useNativeEditing({
  rootRef,
  editor,
  readOnly,
  onHistory,
  pendingCaret,
  setRedrawn,
  virtual = false,
  reveal,
}: NativeEditing) {
  useEffect(() => {
    const root = rootRef.current;
    if (!root || readOnly) return;
    const textOf = (p: number) => editor.getState().paragraphs[p]?.text ?? "";
    const selectedText = (sel: SelectionCarets) => modelSelection(editor, sel);
    const all = wholeSelection(root, editor, virtual, (caret) => {
      pendingCaret.current = caret;
      reveal?.current(caret.paragraph, caret.offset);
    });
    const replace = (sel: SelectionCarets, insert: string) => {
      if (sel.from.paragraph !== sel.to.paragraph) {
        // Over paragraphs the selection goes as a deletion across them does, the text in its place.
        pendingCaret.current = editor.deleteAcross(sel.from, sel.to, insert);
        return;
      }
      editor.replaceRange(sel.from.paragraph, sel.from.offset, sel.to.offset, insert);
      pendingCaret.current = {
        paragraph: sel.from.paragraph,
        offset: sel.from.offset + insert.length,
      };
    };
    const onBeforeInput = (event: InputEvent) => {
      const type = event.inputType;
      // Composition cannot be cancelled: the web view edits the text and it is read back after.
      if (event.isComposing || type.includes("Composition")) return;
      event.preventDefault();
      if (type === "insertFromDrop" || type === "deleteByDrag") return;
      const sel = all.take();
      if (!sel) return;
      const multi = sel.from.paragraph !== sel.to.paragraph;
      if (type === "historyUndo" || type === "historyRedo") {
        const caret = onHistory?.(type === "historyRedo") ?? null;
        if (caret) pendingCaret.current = caret;
        return;
      }
      if (type.startsWith("insert") && type !== "insertParagraph" && type !== "insertLineBreak") {
        const data = event.data ?? event.dataTransfer?.getData("text/plain") ?? "";
        if (multi && editor.translating) return;
        replace(sel, type === "insertFromPaste" ? pastedText(data) : data);
        return;
      }
      // Shift+Enter too: a paragraph is the only break the transcript has. Over a selection
      // across paragraphs it does nothing, and the selection stays.
      if (type === "insertParagraph" || type === "insertLineBreak") {
        if (multi) {
          all.keep();
          return;
        }
        if (editor.translating) return;
        pendingCaret.current = editor.splitOver(sel.from, sel.to);
        return;
      }
      if (!type.startsWith("delete")) return;
      if (multi) {
        pendingCaret.current = editor.deleteAcross(sel.from, sel.to);
        return;
      }
      if (!sel.collapsed) {
        replace(sel, "");
        return;
      }
      const { paragraph, offset } = sel.from;
      const text = textOf(paragraph);
      const backward = type.includes("Backward");
      const byWord = type.includes("Word") || type.includes("Line");
      if (backward) {
        if (offset === 0) {
          if (paragraph > 0) pendingCaret.current = editor.merge(paragraph - 1, true);
          return;
        }
        const from = previousBoundary(text, offset, byWord);
        editor.replaceRange(paragraph, from, offset, "");
        pendingCaret.current = { paragraph, offset: from };
        return;
      }
      if (offset >= text.length) {
        if (paragraph < editor.getState().paragraphs.length - 1)
          pendingCaret.current = editor.merge(paragraph, false);
        return;
      }
      editor.replaceRange(paragraph, offset, nextBoundary(text, offset, byWord), "");
      pendingCaret.current = { paragraph, offset };
    };
    const onPaste = (event: ClipboardEvent) => {
      event.preventDefault();
      const sel = all.take();
      if (!sel || (sel.from.paragraph !== sel.to.paragraph && editor.translating)) return;
      replace(sel, pastedText(event.clipboardData?.getData("text/plain") ?? ""));
    };
    const onCut = (event: ClipboardEvent) => {
      const whole = all.text();
      const sel = all.take();
      if (!sel || sel.collapsed) return;
      event.preventDefault();
      event.clipboardData?.setData("text/plain", whole ?? selectedText(sel));
      if (sel.from.paragraph !== sel.to.paragraph)
        pendingCaret.current = editor.deleteAcross(sel.from, sel.to);
      else replace(sel, "");
    };
    const history = historyKeys(root, editor, pendingCaret, onHistory);
    const arrows = edgeArrows(root, editor, (caret) => {
      pendingCaret.current = caret;
      reveal?.current(caret.paragraph, caret.offset);
    });
    const onKeyDown = (event: KeyboardEvent) => {
      if (!all.onKey(event) && !arrows(event)) history.onKey(event);
    };
    const across = { current: null as SelectionCarets | null };
    const onCompositionStart = compositionStart(root, editor, all.take, across);
    const onCompositionEnd = compositionEnd(root, editor, pendingCaret, setRedrawn, across);
    const onCopy = copyPart(root, editor);
    root.addEventListener("copy", onCopy);
    root.addEventListener("compositionstart", onCompositionStart);
    root.addEventListener("compositionend", onCompositionEnd);
    root.addEventListener("keydown", onKeyDown);
    root.addEventListener("beforeinput", onBeforeInput);
    root.addEventListener("paste", onPaste);
    root.addEventListener("cut", onCut);
    return () => {
      all.dispose();
      root.removeEventListener("copy", onCopy);
      root.removeEventListener("compositionstart", onCompositionStart);
      root.removeEventListener("compositionend", onCompositionEnd);
      root.removeEventListener("keydown", onKeyDown);
      history.dispose();
      root.removeEventListener("beforeinput", onBeforeInput);
      root.removeEventListener("paste", onPaste);
      root.removeEventListener("cut", onCut);
    };
  }, [editor, readOnly, onHistory, rootRef, pendingCaret, setRedrawn, virtual, reveal]);
}
