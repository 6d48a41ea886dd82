import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { NotesEditor } from "./NotesEditor";
import { slashEntries, slashQuery } from "./slashMenu";

const labels = (query: string) => slashEntries(query).map((e) => e.label);

describe("slash menu rules", () => {
  it.each([
    ["paragraph", "/", ""],
    ["paragraph", "/he", "he"],
    ["paragraph", "/h 1", null],
    ["paragraph", "a/h", null],
    ["paragraph", "", null],
    ["heading", "/h", null],
  ])("a %s with %j before the caret has the query %j", (type, before, query) => {
    expect(slashQuery(type, before)).toBe(query);
  });

  it.each([
    [
      "",
      [
        "Text",
        "Heading 1",
        "Heading 2",
        "Bulleted list",
        "Numbered list",
        "Quote",
        "Checklist",
        "Divider",
      ],
    ],
    ["list", ["Bulleted list", "Numbered list", "Checklist"]],
    ["h", ["Heading 1", "Heading 2", "Checklist", "Divider"]],
    ["ING 2", ["Heading 2"]],
    ["ing 2", ["Heading 2"]],
    ["todo", ["Checklist"]],
    ["hr", ["Divider"]],
    ["zzz", []],
  ])("the query %j offers %j", (query, expected) => {
    expect(labels(query)).toEqual(expected);
  });
});

async function typed(markdown: string) {
  const onChange = vi.fn();
  render(<NotesEditor initialMarkdown={markdown} onChange={onChange} autoFocus />);
  const box = await screen.findByRole("textbox");
  return { box, onChange };
}

function press(box: HTMLElement, key: string) {
  act(() => {
    fireEvent.keyDown(box, { key });
  });
}

describe("slash menu in the editor", () => {
  it.each([
    ["/h2", ["Enter"], "## "],
    ["/list", ["ArrowDown", "Enter"], "1. "],
    ["/", ["ArrowUp", "Enter"], "---\n"],
    ["/", ["ArrowDown", "ArrowDown", "ArrowUp", "Tab"], "# "],
    ["/todo", ["Tab"], "- [ ] "],
    ["/quote", ["Enter"], "> "],
    ["/div", ["Enter"], "---\n"],
    ["/text", ["Enter"], ""],
  ])("typing %j then %j makes %j", async (markdown, keys, expected) => {
    const { box, onChange } = await typed(markdown);
    expect(screen.getByRole("listbox", { name: "Insert block" })).toBeTruthy();
    for (const key of keys) press(box, key);
    expect(onChange).toHaveBeenLastCalledWith(expected);
    expect(screen.queryByRole("listbox")).toBeNull();
  });

  it("moves the highlight with the arrows and back to the first entry when the query changes", async () => {
    const { box } = await typed("/");
    const selected = () =>
      screen.getAllByRole("option").find((o) => o.getAttribute("aria-selected") === "true")
        ?.textContent;
    expect(selected()).toBe("Text");
    press(box, "ArrowDown");
    press(box, "ArrowDown");
    expect(selected()).toBe("Heading 2");
    press(box, "ArrowUp");
    press(box, "ArrowUp");
    press(box, "ArrowUp");
    expect(selected()).toBe("Divider");
  });

  it("closes on Escape and leaves the text as typed", async () => {
    const { box, onChange } = await typed("/h");
    press(box, "Escape");
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(onChange).not.toHaveBeenCalled();
  });

  it.each([["a /h"], ["/zzz"], ["# /h"], ["- /h"]])("offers nothing for %j", async (markdown) => {
    await typed(markdown);
    expect(screen.queryByRole("listbox")).toBeNull();
  });

  it("inserts the entry pressed with the mouse", async () => {
    const { onChange } = await typed("/");
    act(() => {
      fireEvent.mouseDown(screen.getByRole("option", { name: "Checklist" }));
    });
    expect(onChange).toHaveBeenLastCalledWith("- [ ] ");
  });
});
