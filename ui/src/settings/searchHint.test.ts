import { describe, expect, it } from "vitest";
import { modelList } from "../test/models";
import { searchSwitchHint } from "./searchHint";

describe("the search switch's hint", () => {
  it.each([
    ["nothing installed", [], "Indexes new transcripts. 586 MB download, once."],
    [
      "only the tokenizer missing",
      ["bge-m3-int8"],
      "Indexes new transcripts. 17 MB download, once.",
    ],
    ["the search model installed", ["bge-m3-int8", "bge-m3-tokenizer"], "Indexes new transcripts."],
  ])("%s", (_, ready, hint) => {
    expect(searchSwitchHint(modelList(ready))).toBe(hint);
  });

  it("names no size while the models are not known", () => {
    expect(searchSwitchHint(null)).toBe("Indexes new transcripts.");
  });
});
