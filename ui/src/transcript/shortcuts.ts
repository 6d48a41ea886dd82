// The project page's keyboard shortcuts.
import { useEffect, useEffectEvent } from "react";
import { ALT, ENTER, keyCombo, MOD, SHIFT } from "../lib/platform";
import { DEFAULT_HIGHLIGHT } from "./highlights";

export interface ShortcutActions {
  togglePlay(): void;
  seekBy(seconds: number): void;
  saveNow(): void;
  highlight(color: string): void;
  openFind(): void;
  closeFind(): void;
  findOpen(): boolean;
  nextSpot(): void;
  previousSpot(): void;
  confirmSpot(): void;
  /** Whether an element belongs to the transcript text. */
  inTranscript(element: Element | null): boolean;
}

/** Text fields, text areas, select boxes and editable content not marked read-only. */
export function isEditable(element: Element | null): boolean {
  if (!(element instanceof HTMLElement)) return false;
  if (element instanceof HTMLInputElement) {
    return !["button", "checkbox", "radio", "range", "submit", "reset", "color", "file"].includes(
      element.type,
    );
  }
  if (element instanceof HTMLTextAreaElement || element instanceof HTMLSelectElement) return true;
  const editable = element.closest('[contenteditable]:not([contenteditable="false"])');
  return editable !== null && editable.getAttribute("aria-readonly") !== "true";
}

/** What a key press does on the project page, or null when it is not a shortcut. */
export function shortcutFor(
  event: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "shiftKey" | "altKey" | "isComposing">,
  target: Element | null,
  actions: ShortcutActions,
): (() => void) | null {
  const mod = event.ctrlKey || event.metaKey;
  const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
  if (event.altKey && !mod && !event.shiftKey && !event.isComposing) {
    if (isEditable(target) && !actions.inTranscript(target)) return null;
    if (key === "ArrowDown") return actions.nextSpot;
    if (key === "ArrowUp") return actions.previousSpot;
    if (key === "Enter") return actions.confirmSpot;
    return null;
  }
  if (mod && key === "s") return actions.saveNow;
  if (mod && !event.altKey) {
    switch (key) {
      case "k":
        return actions.togglePlay;
      case "j":
        return () => actions.seekBy(event.shiftKey ? -10 : -5);
      case "l":
        return () => actions.seekBy(event.shiftKey ? 10 : 5);
      case "h":
        return () => actions.highlight(DEFAULT_HIGHLIGHT);
      case "f":
        return actions.openFind;
    }
    return null;
  }
  if (key === "Escape" && actions.findOpen()) return actions.closeFind;
  if (mod || event.altKey || isEditable(target)) return null;
  if (key === " ") return actions.togglePlay;
  if (key === "ArrowLeft") return () => actions.seekBy(event.shiftKey ? -10 : -3);
  if (key === "ArrowRight") return () => actions.seekBy(event.shiftKey ? 10 : 3);
  return null;
}

/** Listens while mounted; the Alt shortcuts are caught first and go no further. */
export function useShortcuts(actions: ShortcutActions) {
  const onKey = useEffectEvent((event: KeyboardEvent) => {
    const target = event.target instanceof Element ? event.target : document.activeElement;
    const action = shortcutFor(event, target, actions);
    if (!action) return;
    event.preventDefault();
    if (event.altKey) event.stopImmediatePropagation();
    action();
  });
  useEffect(() => {
    const listener = (event: KeyboardEvent) => onKey(event);
    window.addEventListener("keydown", listener, true);
    return () => window.removeEventListener("keydown", listener, true);
  }, []);
}

export const SHORTCUT_LABELS = {
  play: keyCombo(MOD, "K"),
  back5: keyCombo(MOD, "J"),
  forward5: keyCombo(MOD, "L"),
  back10: keyCombo(MOD, SHIFT, "J"),
  forward10: keyCombo(MOD, SHIFT, "L"),
  save: keyCombo(MOD, "S"),
  find: keyCombo(MOD, "F"),
  altEnter: keyCombo(ALT, ENTER),
  undo: keyCombo(MOD, "Z"),
  redo: keyCombo(MOD, SHIFT, "Z"),
  redoAlt: keyCombo(MOD, "Y"),
};

export const SHORTCUT_ROWS: { label: string; keys: string[] }[] = [
  { label: "Play / pause", keys: [SHORTCUT_LABELS.play, "Space"] },
  { label: "Rewind 5s", keys: [SHORTCUT_LABELS.back5] },
  { label: "Forward 5s", keys: [SHORTCUT_LABELS.forward5] },
  { label: "Rewind 10s", keys: [SHORTCUT_LABELS.back10] },
  { label: "Forward 10s", keys: [SHORTCUT_LABELS.forward10] },
  { label: "Skip 3s / 10s", keys: ["← / →", `${SHIFT} ← / →`] },
  { label: "Undo", keys: [SHORTCUT_LABELS.undo] },
  { label: "Redo", keys: [SHORTCUT_LABELS.redo, SHORTCUT_LABELS.redoAlt] },
  { label: "Save now", keys: [SHORTCUT_LABELS.save] },
];
