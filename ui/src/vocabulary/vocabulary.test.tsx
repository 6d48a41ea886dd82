import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import type { VocabularyRow } from "../ipc/types";
import { preferenceStore, type HotwordDictionary } from "../prefs/store";
import { installMockBridge } from "../test/mockBridge";
import {
  exportFileName,
  groupVocabulary,
  jsonImportRows,
  scopeText,
  splitImportTerms,
} from "./grouping";
import { splitTerms } from "./TermsInput";
import { VocabularyView } from "./VocabularyView";

const row = (id: number, term: string, scope: string, extra: Partial<VocabularyRow> = {}): VocabularyRow => ({
  id,
  term,
  kind: "jargon",
  scope_kind: scope,
  scope_id: scope === "global" ? null : "x",
  variants: [],
  added_at: 1_700_000_000,
  ...extra,
});

const dictionary = (id: string, name: string, words: string[]): HotwordDictionary =>
  ({ id, name, words }) as HotwordDictionary;

afterEach(() => {
  cleanup();
  preferenceStore.setState({ hotwordDictionaries: [] });
});

describe("vocabulary grouping", () => {
  const rows = [
    row(1, "Acme", "global", { variants: ["akme"] }),
    row(2, "Bolt", "folder"),
    row(3, "Zeta", "job"),
  ];
  const dictionaries = [dictionary("d1", "Team", ["Kesh", "Ravi"]), dictionary("d2", "Empty", [])];

  it("orders global, local dictionaries and the rest, with counts", () => {
    const groups = groupVocabulary(rows, dictionaries, "", "all");
    expect(groups.map((g) => [g.title, g.subtitle])).toStrictEqual([
      ["Global dictionary", "1 term · Always applied"],
      ["Team", "2 terms"],
      ["Empty", "0 terms"],
      ["Ungrouped", "2 terms"],
    ]);
  });

  it("searches terms and variants and hides dictionaries without a match", () => {
    const groups = groupVocabulary(rows, dictionaries, "  AKM ", "all");
    expect(groups.map((g) => g.title)).toStrictEqual(["Global dictionary"]);
    expect(groupVocabulary(rows, dictionaries, "ravi", "all").map((g) => g.title)).toStrictEqual(["Team"]);
    expect(groupVocabulary(rows, dictionaries, "", "folder").map((g) => g.title)).toStrictEqual([
      "Global dictionary",
      "Ungrouped",
    ]);
  });

  it("labels scopes, splits import terms and reads JSON rows", () => {
    const names = new Map([["x", "Work"]]);
    expect(scopeText(row(1, "a", "folder"), names)).toBe("Folder: Work");
    expect(scopeText(row(1, "a", "folder", { scope_id: "gone" }), names)).toBe("Folder: (deleted folder)");
    expect(scopeText(row(1, "a", "job"), names)).toBe("Job (one job)");
    expect(splitTerms("a, b; c")).toStrictEqual(["a", "b; c"]);
    expect(splitImportTerms("a, b; c\nA")).toStrictEqual(["a", "b", "c"]);
    expect(jsonImportRows('{"version":1,"rows":[{"term":"x"}]}')).toStrictEqual([{ term: "x" }]);
    expect(() => jsonImportRows('{"version":1}')).toThrow("JSON must be an array or `{ rows: [...] }`");
    expect(exportFileName(new Date(Date.UTC(2026, 0, 5, 23, 30)))).toBe("tolvanmere-vocabulary-2026-01-05.json");
  });
});

describe("VocabularyView", () => {
  const renderView = () => {
    const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
    return render(
      <QueryClientProvider client={client}>
        <VocabularyView folderNames={new Map([["x", "Work"]])} />
      </QueryClientProvider>,
    );
  };

  it("lists the groups, filters by search and deletes a confirmed term", async () => {
    const mock = installMockBridge();
    let rows = [row(1, "Acme", "global", { variants: ["akme", "acmee"] }), row(2, "Bolt", "folder")];
    mock.on("list_vocabulary", () => rows);
    mock.on("delete_vocabulary_term", (args: Record<string, unknown>) => {
      rows = rows.filter((r) => r.id !== args.id);
      return null;
    });
    preferenceStore.setState({ hotwordDictionaries: [dictionary("d1", "Team", ["Kesh"])] });
    renderView();

    const global = await screen.findByRole("group", { name: "Global dictionary" });
    expect(within(global).getByText("akme, acmee")).toBeTruthy();
    expect(screen.getByRole("group", { name: "Team" })).toBeTruthy();
    expect(within(screen.getByRole("group", { name: "Ungrouped" })).getByText("Folder: Work")).toBeTruthy();
    expect(screen.getByTestId("term-count").textContent).toBe("2 terms");

    fireEvent.change(screen.getByRole("textbox", { name: "Search" }), { target: { value: "bolt" } });
    expect(screen.queryByRole("group", { name: "Global dictionary" })).toBeNull();
    expect(screen.queryByRole("group", { name: "Team" })).toBeNull();
    expect(screen.getByTestId("term-count").textContent).toBe("1 term");

    vi.spyOn(window, "confirm").mockReturnValue(true);
    fireEvent.click(within(screen.getByRole("group", { name: "Ungrouped" })).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(mock.callsOf("delete_vocabulary_term")).toStrictEqual([{ id: 2 }]));
    await waitFor(() => expect(screen.queryByRole("group", { name: "Ungrouped" })).toBeNull());
    expect(screen.getByText("No terms yet.")).toBeTruthy();
  });

  it("saves an edit with the term only when it changed and the variants split", async () => {
    const mock = installMockBridge();
    mock.on("list_vocabulary", [row(1, "Acme", "global")]);
    renderView();
    const global = await screen.findByRole("group", { name: "Global dictionary" });
    fireEvent.click(within(global).getByRole("button", { name: "Edit" }));
    fireEvent.change(within(global).getByRole("textbox", { name: "Variants" }), { target: { value: " a, ,b " } });
    fireEvent.click(within(global).getByRole("button", { name: "Save" }));
    await waitFor(() =>
      expect(mock.callsOf("update_vocabulary_term")).toStrictEqual([
        { request: { id: 1, variants: ["a", "b"] } },
      ]),
    );
  });
});
