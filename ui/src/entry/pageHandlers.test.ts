import { describe, expect, it, vi } from "vitest";
import { installMockBridge } from "../test/mockBridge";
import { dragRegionFor, installPageHandlers, outsideLinkFor } from "./pageHandlers";

function html(markup: string): HTMLElement {
  const host = document.createElement("div");
  host.innerHTML = markup;
  document.body.append(host);
  return host;
}

describe("page handlers", () => {
  it("starts a window drag from a drag region but not from a button inside it", () => {
    const host = html(
      '<div data-tolvanmere-drag-region><span id="t">title</span><button id="b">x</button></div>',
    );
    expect(dragRegionFor(host.querySelector("#t"))).toBe(host.firstElementChild);
    expect(dragRegionFor(host.querySelector("#b"))).toBeNull();
    host.remove();
  });

  it.each([
    ["https://example.org/a", "https://example.org/a"],
    ["mailto:a@b.c", "mailto:a@b.c"],
    ["#section", null],
    ["/index.html?view=main", null],
  ])("a link to %s leaves through the opener: %s", (href, expected) => {
    const host = html(`<a href="${href}"><b>link</b></a>`);
    expect(outsideLinkFor(host.querySelector("b"), window.location.origin)).toBe(expected);
    host.remove();
  });

  it("opens outside links with the opener on click and refuses other schemes", async () => {
    const mock = installMockBridge();
    const host = html(
      '<a id="web" href="https://example.org/">w</a><a id="js" href="javascript:alert(1)">j</a>',
    );
    const remove = installPageHandlers(document);
    const clicks = ["#web", "#js"].map((selector) => {
      const event = new MouseEvent("click", { bubbles: true, cancelable: true });
      host.querySelector(selector)!.dispatchEvent(event);
      return event.defaultPrevented;
    });
    expect(clicks).toStrictEqual([true, true]);
    await vi.waitFor(() =>
      expect(mock.callsOf("plugin:opener|open_url")).toStrictEqual([
        { url: "https://example.org/" },
      ]),
    );
    remove();
    host.remove();
  });
});
