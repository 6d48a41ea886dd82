import { act, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { NotesEditor } from "./NotesEditor";

describe("notes editor", () => {
  it("shows the Markdown as blocks under a formatting toolbar", async () => {
    const onChange = vi.fn();
    render(
      <NotesEditor initialMarkdown={"# Plan\n- [x] book room\n> quoted"} onChange={onChange} />,
    );
    const toolbar = await screen.findByRole("toolbar", { name: "Formatting" });
    expect([...toolbar.querySelectorAll("button")].map((b) => b.title)).toEqual([
      "Bold",
      "Italic",
      "Heading 1",
      "Heading 2",
      "Bulleted list",
      "Numbered list",
      "Checklist",
      "Quote",
    ]);
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Plan");
    expect(screen.getByRole("checkbox")).toHaveProperty("checked", true);
    await act(async () => screen.getByTitle("Heading 1").click());
    expect(onChange).toHaveBeenLastCalledWith("Plan\n- [x] book room\n> quoted");
  });

  it("hides the toolbar when read-only", async () => {
    render(<NotesEditor initialMarkdown="" readOnly placeholder="Notes…" />);
    await screen.findByRole("textbox");
    expect(screen.queryByRole("toolbar")).toBeNull();
  });
});
