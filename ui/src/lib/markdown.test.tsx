import { fireEvent, render, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { installMockBridge } from "../test/mockBridge";
import { linkKind, Markdown, markRedactions } from "./markdown";

function html(props: Parameters<typeof Markdown>[0]): HTMLElement {
  return render(<Markdown {...props} />).container;
}

// Everything that must come out inert, for model output and for documents alike.
const HOSTILE = [
  '<img src="x" onerror="window.__pwned = 1">',
  "<script>window.__pwned = 1</script>",
  '<a href="javascript:window.__pwned=1">click</a>',
  "[click](javascript:window.__pwned=1)",
  "[click]( JaVaScRiPt:window.__pwned=1 )",
  "[click](java\tscript:window.__pwned=1)",
  '<iframe src="https://example.org/"></iframe>',
  '<div style="background:url(https://example.org/t.png)" onclick="window.__pwned=1">x</div>',
  "![tracker](https://example.org/pixel.png)",
  '<svg><a xlink:href="javascript:alert(1)">s</a></svg>',
  '<form action="https://example.org/"><input name="q"></form>',
];

describe("markdown renderer", () => {
  it("renders GitHub Flavored Markdown", () => {
    const root = html({
      text: "# Title\n\n~~old~~ **bold**\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n- [x] done\n- [ ] open\n\nSee https://example.org/ and a note[^1].\n\n[^1]: The note.",
    });
    expect(root.querySelector("h1")?.textContent).toBe("Title");
    expect(root.querySelector("del")?.textContent).toBe("old");
    expect(root.querySelectorAll("td")).toHaveLength(2);
    expect(root.querySelectorAll('input[type="checkbox"]')).toHaveLength(2);
    expect(root.querySelector('a[href="https://example.org/"]')).toBeTruthy();
    expect(root.querySelector("section[data-footnotes], .footnotes, section")).toBeTruthy();
  });

  it.each(
    HOSTILE.flatMap((text) => [
      { text, allowHtml: false },
      { text, allowHtml: true },
    ]),
  )("leaves $text inert (allowHtml $allowHtml)", ({ text, allowHtml }) => {
    const onInternalLink = vi.fn(() => () => undefined);
    const root = html({ text, allowHtml, onInternalLink });
    for (const el of root.querySelectorAll("*")) {
      for (const attr of el.getAttributeNames()) {
        expect(attr.startsWith("on"), `${el.tagName} ${attr}`).toBe(false);
        expect(attr).not.toBe("style");
      }
      const href =
        el.getAttribute("href") ?? el.getAttribute("src") ?? el.getAttribute("xlink:href") ?? "";
      expect(href.replace(/\s/g, "").toLowerCase()).not.toContain("javascript:");
    }
    for (const tag of ["script", "iframe", "img", "form", "svg"]) {
      expect(root.querySelector(tag), tag).toBeNull();
    }
    for (const input of root.querySelectorAll("input")) {
      expect([input.getAttribute("type"), input.hasAttribute("disabled")]).toStrictEqual([
        "checkbox",
        true,
      ]);
    }
    expect(onInternalLink).not.toHaveBeenCalled();
  });

  it("shows raw HTML in model output as literal text", () => {
    const root = html({ text: "Use the <b>bold</b> tag." });
    expect(root.querySelector("b")).toBeNull();
    expect(root.textContent).toContain("Use the <b>bold</b> tag.");
  });

  it("keeps the safe HTML of documents and the redaction span classes only", () => {
    const root = html({
      allowHtml: true,
      text: 'A <b>bold</b> <span class="transcript-redacted-confirmed">secret</span> <span class="evil">x</span>',
    });
    expect(root.querySelector("b")?.textContent).toBe("bold");
    expect(root.querySelector("span.transcript-redacted-confirmed")?.textContent).toBe("secret");
    expect(root.querySelector("span.evil")).toBeNull();
  });

  it("opens web links outside the window and hands other targets to the caller", async () => {
    const mock = installMockBridge();
    mock.on("plugin:opener|open_url", null);
    const jump = vi.fn();
    const onInternalLink = vi.fn((href: string) => (href === "t:12.5" ? jump : null));
    const root = html({
      text: "[site](https://example.org/a) [at 12s](t:12.5) [bogus](t:nope)",
      onInternalLink,
    });
    fireEvent.click(root.querySelector('a[href="https://example.org/a"]')!);
    await waitFor(() =>
      expect(mock.callsOf("plugin:opener|open_url")).toStrictEqual([
        { url: "https://example.org/a" },
      ]),
    );
    fireEvent.click(root.querySelector('a[data-target="t:12.5"]')!);
    expect(jump).toHaveBeenCalledTimes(1);
    expect(root.querySelector('a[data-target="t:nope"]')).toBeNull();
    expect(root.querySelector(".markdown-inert-link")?.textContent).toBe("bogus");
  });

  it.each([
    ["https://example.org", "external"],
    ["MAILTO:a@b.example", "external"],
    ["#fn-1", "anchor"],
    ["cite:3", "internal"],
    ["javascript:alert(1)", "none"],
    [" data:text/html,x", "none"],
    ["file:///etc/passwd", "none"],
    ["", "none"],
  ] as const)("classifies %s as %s", (href, kind) => {
    expect(linkKind(href)).toBe(kind);
  });
});

describe("redaction marks", () => {
  it.each([
    ["over a whole link", "Mail [the office](mailto:office@harbour.example) now", 5, 46],
    ["over a link's label", "Mail [the office](mailto:office@harbour.example) now", 6, 16],
    ["inside a link's target", "[write to the office](mailto:office@harbour.example)", 29, 51],
    ["inside an autolink", "Write <mailto:office@harbour.example>.", 14, 20],
  ])("leaves nothing to focus or open for a confirmed range %s", (_name, text, start, end) => {
    const root = html({
      allowHtml: true,
      text: markRedactions(text, [{ start, end, confirmed: true }]),
    });
    expect(root.querySelector("a")).toBeNull();
    const shown = root.cloneNode(true) as HTMLElement;
    const hidden = shown.querySelectorAll(".transcript-redacted-confirmed");
    expect(hidden.length).toBeGreaterThan(0);
    hidden.forEach((span) => span.remove());
    expect(shown.textContent).not.toMatch(/\]\(|mailto|office@/);
  });

  it("keeps a link live under a suggested range and beside a confirmed one", () => {
    const text = "Anna: [the plan](https://example.org/plan)";
    const root = html({
      allowHtml: true,
      text: markRedactions(text, [
        { start: 0, end: 4, confirmed: true },
        { start: 34, end: 41, confirmed: false },
      ]),
    });
    expect(root.querySelector("a")?.getAttribute("href")).toBe("https://example.org/plan");
    expect(root.querySelector(".transcript-redacted-suggested a")).not.toBeNull();
  });

  it.each([
    [
      "wraps ranges in order",
      "alpha beta gamma",
      [
        { start: 11, end: 16, confirmed: false },
        { start: 0, end: 5, confirmed: true },
      ],
      '<span class="transcript-redacted-confirmed">alpha</span> beta <span class="transcript-redacted-suggested">gamma</span>',
    ],
    [
      "skips empty and overlapping ranges",
      "alpha beta",
      [
        { start: 0, end: 5, confirmed: true },
        { start: 3, end: 8, confirmed: true },
        { start: 6, end: 6, confirmed: true },
      ],
      '<span class="transcript-redacted-confirmed">alpha</span> beta',
    ],
    [
      "counts UTF-16 units, so an emoji before a range does not shift it",
      "😀 Anna",
      [{ start: 3, end: 7, confirmed: true }],
      '😀 <span class="transcript-redacted-confirmed">Anna</span>',
    ],
    [
      "clamps ranges past the end",
      "abc",
      [{ start: 1, end: 99, confirmed: false }],
      'a<span class="transcript-redacted-suggested">bc</span>',
    ],
  ] as const)("%s", (_name, text, ranges, expected) => {
    expect(markRedactions(text, ranges)).toBe(expected);
  });
});
