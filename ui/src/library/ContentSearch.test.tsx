import { describe, expect, it } from "vitest";
import { fireEvent, screen, waitFor } from "@testing-library/react";
import type { LibrarySearchHit } from "../ipc/commands";
import { jobRow } from "../test/jobs";
import { renderShell } from "../test/renderShell";
import { groupHits, hitPlace, matchKind, plainSnippet, rankingTitle } from "./ContentSearch";
import { minutesSeconds } from "../lib/format";

const hit = (
  segment: number,
  job: string,
  extra: Partial<LibrarySearchHit> = {},
): LibrarySearchHit => ({
  segment_id: segment,
  job_id: job,
  job_name: `Project ${job}`,
  folder_id: null,
  folder_name: null,
  speaker_key: "SPEAKER_00",
  speaker_display_name: "Anna",
  start_seconds: 65.4,
  end_seconds: 70,
  text: `text of ${segment}`,
  source_kind: "audio",
  page: null,
  semantic_rank: 1,
  semantic_similarity: 0.8123,
  fts_rank: 2,
  score: 0.0325,
  ...extra,
});

describe("content search rules", () => {
  it("labels match kinds and groups hits by project in first-hit order", () => {
    expect(matchKind(hit(1, "a"))).toBe("hybrid");
    expect(matchKind(hit(1, "a", { fts_rank: null }))).toBe("semantic");
    expect(matchKind(hit(1, "a", { semantic_rank: null, semantic_similarity: null }))).toBe(
      "lexical",
    );
    expect(
      groupHits([hit(1, "b"), hit(2, "a"), hit(3, "b")]).map((g) => g.map((h) => h.segment_id)),
    ).toEqual([[1, 3], [2]]);
    expect(minutesSeconds(65.9)).toBe("1:05");
    expect(minutesSeconds(-2)).toBe("0:00");
  });
});

describe("content search hit texts", () => {
  it.each<[string, Partial<LibrarySearchHit>, string[]]>([
    ["a recording", {}, ["Anna", "1:05"]],
    ["an unnamed speaker", { speaker_display_name: null }, ["1:05"]],
    [
      "a Word document",
      {
        source_kind: "document",
        speaker_key: "Author",
        speaker_display_name: "Author",
        start_seconds: 0,
      },
      [],
    ],
    [
      "a PDF page",
      { source_kind: "document", page: 3, speaker_display_name: "Author" },
      ["Page 3"],
    ],
    ["a subtitle cue", { source_kind: "subtitle", speaker_display_name: "Speaker" }, ["1:05"]],
  ])("places a hit of %s", (_, extra, place) => {
    expect(hitPlace(hit(1, "a", extra))).toStrictEqual(place);
  });

  it.each([
    ["# Launch plan", "Launch plan"],
    ["The **budget** stays _low_ and `fixed`.", "The budget stays low and fixed."],
    ["- [x] item with a [link](https://x.invalid)", "item with a link"],
    ["> quoted\n\n1. first", "quoted first"],
    ["| Col A | Col B |\n|---|---|\n| 1 | 2 |", "Col A Col B 1 2"],
    ["2 * 3 * 4 stays", "2 * 3 * 4 stays"],
    ["plain words", "plain words"],
  ])("reads %j as %j", (markdown, plain) => {
    expect(plainSnippet(markdown)).toBe(plain);
  });

  it("puts the ranking only into the tooltip", () => {
    expect(rankingTitle(hit(1, "a"))).toBe(
      "hybrid · RRF score 0.0325 · semantic rank 1 · fts rank 2 · similarity 0.812",
    );
    expect(rankingTitle(hit(1, "a", { semantic_rank: null, semantic_similarity: null }))).toBe(
      "lexical · RRF score 0.0325 · fts rank 2",
    );
  });
});

describe("content search in the library", () => {
  it("searches on Enter only when content search is on, and a hit opens its project", async () => {
    const mock = renderShell({
      jobs: [],
      folders: [],
      configure: (m) =>
        m.on("library_search", [hit(7, "job-1"), hit(8, "job-1", { start_seconds: 3 })]),
    });
    const box = await screen.findByRole("textbox", { name: "Library search" });
    fireEvent.change(box, { target: { value: " car trip " } });
    fireEvent.keyDown(box, { key: "Enter" });
    expect(mock.callsOf("library_search")).toHaveLength(0);

    fireEvent.click(screen.getByRole("checkbox", { name: "Search transcript content" }));
    expect(box.getAttribute("placeholder")).toBe("Press Enter to search transcripts…");
    fireEvent.keyDown(box, { key: "Enter" });
    const first = await screen.findByText("text of 7");
    const line = first.closest("button") as HTMLButtonElement;
    expect(line.textContent).not.toMatch(/hybrid|0\.0325|sim /);
    expect(line.getAttribute("title")).toContain("RRF score 0.0325");
    expect(mock.callsOf("library_search")[0]).toEqual({ request: { query: "car trip", k: 20 } });
    fireEvent.click(screen.getByRole("button", { name: "+1 more" }));
    expect(screen.getByText("text of 8")).toBeTruthy();
    fireEvent.click(screen.getByText("text of 7"));
    await waitFor(() => expect(screen.queryByLabelText("Content search results")).toBeNull());
  });

  it("says so when nothing matches or the search fails", async () => {
    const mock = renderShell({
      jobs: [],
      folders: [],
      configure: (m) => m.on("library_search", []),
    });
    const box = await screen.findByRole("textbox", { name: "Library search" });
    fireEvent.click(screen.getByRole("checkbox", { name: "Search transcript content" }));
    fireEvent.change(box, { target: { value: "nothing" } });
    fireEvent.keyDown(box, { key: "Enter" });
    await screen.findByText("No matches.");
    mock.on("library_search", [
      hit(3, "app-doc-dictation", { job_name: "Dictation", text: "## Dictation **hotkey**" }),
    ]);
    fireEvent.change(box, { target: { value: "hotkey" } });
    fireEvent.keyDown(box, { key: "Enter" });
    await screen.findByText("No matches in your projects.");
    const help = screen.getByRole("region", { name: "Help pages" });
    expect(help.textContent).toContain("Dictation hotkey");
    expect(help.textContent).not.toContain("**");
    mock.fail("library_search", "db mutex: broken");
    fireEvent.change(box, { target: { value: "other" } });
    fireEvent.keyDown(box, { key: "Enter" });
    expect((await screen.findByRole("alert")).textContent).toBe("Search failed: db mutex: broken");
    mock.fail("library_search", new Error("index: closed"));
    fireEvent.change(box, { target: { value: "third" } });
    fireEvent.keyDown(box, { key: "Enter" });
    await waitFor(() =>
      expect(screen.getByRole("alert").textContent).toBe("Search failed: index: closed"),
    );
  });

  it.each<[string, boolean | undefined, boolean]>([
    ["says it matched words only without the search model", false, true],
    ["adds no note when the model is installed", true, false],
  ])("%s", async (_name, ready, noted) => {
    renderShell({
      jobs: [],
      folders: [],
      configure: (m) => {
        m.on("library_search", [
          hit(7, "job-1", { semantic_rank: null, semantic_similarity: null }),
        ]);
        m.on("embedding_status", { auto_embed: true, dirty_segments_total: 0, model_ready: ready });
      },
    });
    const box = await screen.findByRole("textbox", { name: "Library search" });
    fireEvent.click(screen.getByRole("checkbox", { name: "Search transcript content" }));
    fireEvent.change(box, { target: { value: "zanzibar" } });
    fireEvent.keyDown(box, { key: "Enter" });
    await screen.findByText("text of 7");
    const note = /Matching words only: search by meaning needs the search model/;
    if (noted) expect(await screen.findByText(note)).toBeTruthy();
    else await waitFor(() => expect(screen.queryByText(note)).toBeNull());
  });

  it("adds no second empty message above a project table that matches nothing either", async () => {
    const mock = renderShell({
      jobs: [jobRow("a", { name: "Kickoff call" })],
      folders: [],
      configure: (m) => m.on("library_search", []),
    });
    const box = await screen.findByRole("textbox", { name: "Library search" });
    fireEvent.click(screen.getByRole("checkbox", { name: "Search transcript content" }));
    fireEvent.change(box, { target: { value: "bollard" } });
    fireEvent.keyDown(box, { key: "Enter" });
    await waitFor(() => expect(mock.callsOf("library_search")).toHaveLength(1));
    await screen.findByText("No projects match your search.");
    await waitFor(() => expect(screen.queryByLabelText("Content search results")).toBeNull());
    expect(screen.queryByText("No matches.")).toBeNull();
    // With the name matching a project the empty search says so.
    fireEvent.change(box, { target: { value: "kickoff" } });
    fireEvent.keyDown(box, { key: "Enter" });
    await screen.findByText("No matches.");
  });
});
