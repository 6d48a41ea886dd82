import { describe, expect, it } from "vitest";
import { isEditable, shortcutFor, type ShortcutActions } from "./shortcuts";

function actions(findOpen = false) {
  const calls: string[] = [];
  const record =
    (name: string) =>
    (...args: unknown[]) => {
      calls.push(args.length > 0 ? `${name}(${args.join(",")})` : name);
    };
  const transcript = document.createElement("div");
  transcript.setAttribute("contenteditable", "true");
  const a: ShortcutActions = {
    togglePlay: record("toggle"),
    seekBy: record("seek"),
    saveNow: record("save"),
    highlight: record("highlight"),
    openFind: record("openFind"),
    closeFind: record("closeFind"),
    findOpen: () => findOpen,
    nextSpot: record("next"),
    previousSpot: record("previous"),
    confirmSpot: record("confirm"),
    inTranscript: (element) => element === transcript,
  };
  return { a, calls, transcript };
}

const field = document.createElement("input");
const button = document.createElement("button");

describe("shortcutFor", () => {
  it.each([
    { keys: { key: "k", ctrlKey: true }, on: "body", does: "toggle" },
    { keys: { key: "k", metaKey: true }, on: "transcript", does: "toggle" },
    { keys: { key: "k", ctrlKey: true, altKey: true }, on: "body", does: null },
    { keys: { key: "j", ctrlKey: true }, on: "field", does: "seek(-5)" },
    { keys: { key: "J", ctrlKey: true, shiftKey: true }, on: "body", does: "seek(-10)" },
    { keys: { key: "L", ctrlKey: true, shiftKey: true }, on: "body", does: "seek(10)" },
    { keys: { key: "s", ctrlKey: true }, on: "transcript", does: "save" },
    { keys: { key: "h", ctrlKey: true }, on: "transcript", does: "highlight(#fef08a)" },
    { keys: { key: "f", ctrlKey: true }, on: "transcript", does: "openFind" },
    { keys: { key: " " }, on: "button", does: "toggle" },
    { keys: { key: " " }, on: "transcript", does: null },
    { keys: { key: " " }, on: "field", does: null },
    { keys: { key: "ArrowLeft" }, on: "body", does: "seek(-3)" },
    { keys: { key: "ArrowRight", shiftKey: true }, on: "body", does: "seek(10)" },
    { keys: { key: "ArrowRight" }, on: "transcript", does: null },
    { keys: { key: "ArrowDown", altKey: true }, on: "transcript", does: "next" },
    { keys: { key: "ArrowUp", altKey: true }, on: "body", does: "previous" },
    { keys: { key: "Enter", altKey: true }, on: "transcript", does: "confirm" },
    { keys: { key: "Enter", altKey: true }, on: "field", does: null },
    { keys: { key: "Enter", altKey: true, isComposing: true }, on: "transcript", does: null },
    { keys: { key: "ArrowDown", altKey: true, shiftKey: true }, on: "transcript", does: null },
    { keys: { key: "Escape" }, on: "body", does: null },
  ])("$keys.key $keys on $on: $does", ({ keys, on, does }) => {
    const { a, calls, transcript } = actions();
    const target = { body: document.body, transcript, field, button }[on]!;
    const event = {
      ctrlKey: false,
      metaKey: false,
      shiftKey: false,
      altKey: false,
      isComposing: false,
      ...keys,
    };
    const action = shortcutFor(event, target, a);
    action?.();
    expect(action ? calls[0] : null).toBe(does);
  });

  it("closes the find bar on Escape while it is open", () => {
    const { a, calls } = actions(true);
    shortcutFor(
      {
        key: "Escape",
        ctrlKey: false,
        metaKey: false,
        shiftKey: false,
        altKey: false,
        isComposing: false,
      },
      field,
      a,
    )?.();
    expect(calls).toEqual(["closeFind"]);
  });

  it("treats read-only editable content as not editable", () => {
    const div = document.createElement("div");
    div.setAttribute("contenteditable", "true");
    expect(isEditable(div)).toBe(true);
    div.setAttribute("aria-readonly", "true");
    expect(isEditable(div)).toBe(false);
    expect(isEditable(Object.assign(document.createElement("input"), { type: "checkbox" }))).toBe(
      false,
    );
  });
});
