import { describe, expect, it } from "vitest";
import { DAMAGED_MEDIA, plainError } from "./plainError";

const FFMPEG = `pipeline: decode: ffmpeg exited with status 183: [mp3float @ 0x55d0c1a2b340] Header missing
    Last message repeated 60 times
[mp3 @ 0x55d0c1a29f80] Could not find codec parameters for stream 0`;

describe("plain failure texts", () => {
  it.each([
    [FFMPEG, DAMAGED_MEDIA, false],
    ["probe: Invalid data found when processing input", DAMAGED_MEDIA, false],
    ["[mov,mp4,m4a @ 0x1] moov atom not found", DAMAGED_MEDIA, false],
    [
      "network error: connect: Failed to connect to 127.0.0.1 port 11434 after 0 ms: Couldn't connect to server",
      "The AI server at localhost:11434 is not answering — is it running? Settings › Built-in AI",
      true,
    ],
    [
      "network error: Failed to connect to ai.example.lan port 8080 after 3 ms: Connection refused",
      "The AI server at ai.example.lan:8080 is not answering — is it running? Settings › Built-in AI",
      true,
    ],
    [
      "Couldn't connect to server",
      "The AI server is not answering — is it running? Settings › Built-in AI",
      true,
    ],
    ["The app closed.", "The app closed.", true],
  ])("reads %j as one sentence", (raw, text, retry) => {
    const plain = plainError(raw);
    expect(plain.text).toBe(text);
    expect(plain.retry).toBe(retry);
    expect(plain.details).toBe(text === raw ? null : raw.trim());
  });

  it("cuts a long or many-line message to its first line and keeps the rest behind Details", () => {
    const long = `summarize: ${"x".repeat(400)}`;
    expect(plainError(long).text.length).toBeLessThanOrEqual(161);
    expect(plainError(long).details).toBe(long);
    expect(plainError("first line\nsecond line")).toStrictEqual({
      text: "first line",
      details: "first line\nsecond line",
      retry: true,
    });
  });
});
