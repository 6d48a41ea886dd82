import { describe, expect, it } from "vitest";
import { readablePath } from "./pathText";

describe("readablePath", () => {
  it.each([
    ["a plain path stays", "/home/ana/møte.wav", "/home/ana/møte.wav"],
    ["a Latin-1 byte reads as its character", "file:///home/ana/m%F8te.wav", "/home/ana/møte.wav"],
    [
      "well-formed UTF-8 beside a Latin-1 byte stays",
      "file:///home/%C3%85sa/m%F8te%20ny.wav",
      "/home/Åsa/møte ny.wav",
    ],
    ["a cut-off sequence reads byte by byte", "file:///tmp/%E2%82", "/tmp/\u00e2\u0082"],
    ["a bad escape is shown as given", "file:///tmp/m%G8te.wav", "file:///tmp/m%G8te.wav"],
    [
      "an address with a host is shown as given",
      "file://host/m%F8te.wav",
      "file://host/m%F8te.wav",
    ],
  ])("%s", (_, given, shown) => {
    expect(readablePath(given)).toBe(shown);
  });
});
