import { act, render, screen } from "@testing-library/react";
import { Selection } from "@tiptap/pm/state";
import type { Editor } from "@tiptap/react";
import { describe, expect, it, vi } from "vitest";
import { NotesEditor } from "./NotesEditor";

// The test page has no clipboard events; the editor's paste makes one to hand its handlers.
class TestClipboardEvent extends Event {
  clipboardData: DataTransfer | null = null;
}
globalThis.ClipboardEvent ??= TestClipboardEvent;

// Rich text as a browser puts it on the clipboard, pasted into the editor.
async function pasted(html: string): Promise<string> {
  const onChange = vi.fn();
  render(<NotesEditor initialMarkdown="" onChange={onChange} />);
  const box = (await screen.findByRole("textbox")) as HTMLElement & { editor?: Editor };
  await act(async () => {
    box.editor!.view.pasteHTML(html);
  });
  return onChange.mock.lastCall?.[0] as string;
}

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

  it("keeps a pasted table as a Markdown table", async () => {
    const table =
      "<meta charset='utf-8'><table><thead><tr><th>Name</th><th>Role</th></tr></thead>" +
      "<tbody><tr><td>Ann <b>B.</b></td><td>Chair | host</td></tr><tr><td>Bo_x</td></tr>" +
      "</tbody></table><p>after</p>";
    expect(await pasted(table)).toBe(
      "| Name | Role |\n| --- | --- |\n| Ann B. | Chair \\| host |\n| Bo\\_x | |\nafter",
    );
  });

  it("keeps a pasted three-level list nested and a numbered list's start", async () => {
    const list =
      "<ul><li>one<ul><li>two<ul><li>three</li></ul></li></ul></li><li>back</li></ul>" +
      "<ol start='3'><li>third</li><li>fourth</li></ol>";
    expect(await pasted(list)).toBe("- one\n  - two\n    - three\n- back\n3. third\n3. fourth");
  });

  it("keeps the text of a pasted link to a script, data or file, without the link", async () => {
    const html =
      "<p><a href='javascript:alert(1)'>run</a> <a href='data:text/html,x'>data</a> " +
      "<a href='file:///etc/passwd'>file</a> <a href='https://ex.org/a'>web</a></p>";
    expect(await pasted(html)).toBe("run data file [web](https://ex.org/a)");
  });

  it("hands out long notes once typing pauses, and at once on leaving or going", async () => {
    const lines = Array.from({ length: 1500 }, (_, i) => `line ${i}`);
    const onChange = vi.fn();
    const view = render(<NotesEditor initialMarkdown={lines.join("\n")} onChange={onChange} />);
    const box = (await screen.findByRole("textbox")) as HTMLElement & { editor?: Editor };
    const editor = box.editor!;
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const typeAtEnd = (text: string) =>
      act(
        () =>
          void editor.chain().insertContentAt(Selection.atEnd(editor.state.doc).from, text).run(),
      );
    typeAtEnd("a");
    typeAtEnd("b");
    expect(onChange).not.toHaveBeenCalled();
    act(() => void vi.advanceTimersByTime(1000));
    expect(onChange).toHaveBeenCalledTimes(1);
    expect(onChange).toHaveBeenLastCalledWith([...lines.slice(0, -1), "line 1499ab"].join("\n"));
    typeAtEnd("c");
    act(() => void editor.view.dom.dispatchEvent(new FocusEvent("blur")));
    expect(onChange).toHaveBeenCalledTimes(2);
    typeAtEnd("d");
    view.unmount();
    expect(onChange).toHaveBeenCalledTimes(3);
    expect(onChange).toHaveBeenLastCalledWith([...lines.slice(0, -1), "line 1499abcd"].join("\n"));
    vi.useRealTimers();
  });

  it("hands out long notes typed without a pause while the typing goes on", async () => {
    const lines = Array.from({ length: 1500 }, (_, i) => `line ${i}`);
    const onChange = vi.fn();
    render(<NotesEditor initialMarkdown={lines.join("\n")} onChange={onChange} />);
    const box = (await screen.findByRole("textbox")) as HTMLElement & { editor?: Editor };
    const editor = box.editor!;
    vi.useFakeTimers();
    let typed = "";
    for (let key = 0; key < 30; key += 1) {
      typed += "k";
      act(
        () =>
          void editor.chain().insertContentAt(Selection.atEnd(editor.state.doc).from, "k").run(),
      );
      act(() => void vi.advanceTimersByTime(100));
      // What was handed out last is never more than half a second behind the typing.
      const last = String(onChange.mock.lastCall?.[0] ?? "");
      const behind = typed.length - (last.match(/k*$/)?.[0].length ?? 0);
      expect(behind).toBeLessThanOrEqual(5);
    }
    vi.useRealTimers();
  });

  it("hides the toolbar when read-only", async () => {
    render(<NotesEditor initialMarkdown="" readOnly placeholder="Notes…" />);
    await screen.findByRole("textbox");
    expect(screen.queryByRole("toolbar")).toBeNull();
  });
});
