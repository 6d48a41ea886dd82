import { describe, expect, it } from "vitest";
import { linkTarget, linkTitle } from "./autolink";

describe("links typed into the notes", () => {
  it.each([
    ["www.example.com.", { length: 15, href: "https://www.example.com" }],
    ["HTTPS://Example.org/a?b=1),", { length: 25, href: "HTTPS://Example.org/a?b=1" }],
    ["http://x.io!'\"", { length: 11, href: "http://x.io" }],
    ["WWW.shop.de", { length: 11, href: "https://WWW.shop.de" }],
    ["www.", null],
    ["example.com", null],
    ["ftp://files.example.com", null],
    ["see", null],
  ])("%s", (word, target) => {
    expect(linkTarget(word)).toEqual(target);
  });

  it("titles a link with how to open it", () => {
    expect(linkTitle("https://www.example.com")).toBe("https://www.example.com (Ctrl-click to open)");
  });
});
