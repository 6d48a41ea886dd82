import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import type { VocabularyRow } from "../ipc/types";
import { preferenceStore, type HotwordDictionary } from "../prefs/store";
import { dropTargetAt } from "../lib/dropTargets";
import { PARAKEET_UNWRITABLE_TERM } from "../lib/stages";
import { installMockBridge, type MockBridge } from "../test/mockBridge";
import {
  exportFileName,
  groupVocabulary,
  jsonImportRows,
  markedTerms,
  scopeText,
  splitImportTerms,
} from "./grouping";
import { splitTerms } from "./TermsInput";
import { VocabularyView } from "./VocabularyView";

const row = (
  id: number,
  term: string,
  scope: string,
  extra: Partial<VocabularyRow> = {},
): VocabularyRow => ({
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
  vi.restoreAllMocks();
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
    expect(groupVocabulary(rows, dictionaries, "ravi", "all").map((g) => g.title)).toStrictEqual([
      "Team",
    ]);
    expect(groupVocabulary(rows, dictionaries, "", "folder").map((g) => g.title)).toStrictEqual([
      "Global dictionary",
      "Ungrouped",
    ]);
  });

  it("labels scopes, splits import terms and reads JSON rows", () => {
    const names = new Map([["x", "Work"]]);
    expect(scopeText(row(1, "a", "folder"), names)).toBe("Folder: Work");
    expect(scopeText(row(1, "a", "folder", { scope_id: "gone" }), names)).toBe(
      "Folder: (deleted folder)",
    );
    expect(scopeText(row(1, "a", "job"), names)).toBe("Job (one job)");
    expect(splitTerms("a, b; c")).toStrictEqual(["a", "b; c"]);
    expect(splitImportTerms("a, b; c\nA")).toStrictEqual(["a", "b", "c"]);
    expect(jsonImportRows('{"version":1,"rows":[{"term":"x"}]}')).toStrictEqual([{ term: "x" }]);
    expect(() => jsonImportRows('{"version":1}')).toThrow(
      "JSON must be an array or `{ rows: [...] }`",
    );
    expect(exportFileName(new Date(Date.UTC(2026, 0, 5, 23, 30)))).toBe(
      "tolvanmere-vocabulary-2026-01-05.json",
    );
    expect(markedTerms(rows, dictionaries)).toStrictEqual(["Acme", "Bolt", "Kesh", "Ravi", "Zeta"]);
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
    let rows = [
      row(1, "Acme", "global", { variants: ["akme", "acmee"] }),
      row(2, "Bolt", "folder"),
    ];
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
    expect(
      within(screen.getByRole("group", { name: "Ungrouped" })).getByText("Folder: Work"),
    ).toBeTruthy();
    expect(screen.getByTestId("term-count").textContent).toBe("2 terms");

    fireEvent.change(screen.getByRole("textbox", { name: "Search" }), {
      target: { value: "bolt" },
    });
    expect(screen.queryByRole("group", { name: "Global dictionary" })).toBeNull();
    expect(screen.queryByRole("group", { name: "Team" })).toBeNull();
    expect(screen.getByTestId("term-count").textContent).toBe("1 term");

    vi.spyOn(window, "confirm").mockReturnValue(true);
    fireEvent.click(
      within(screen.getByRole("group", { name: "Ungrouped" })).getByRole("button", {
        name: "Delete",
      }),
    );
    await waitFor(() => expect(mock.callsOf("delete_vocabulary_term")).toStrictEqual([{ id: 2 }]));
    await waitFor(() => expect(screen.queryByRole("group", { name: "Ungrouped" })).toBeNull());
    expect(screen.getByText("No terms yet.")).toBeTruthy();
  });

  it("narrows to one scope kind across all folders and jobs", async () => {
    const mock = installMockBridge();
    mock.on("list_vocabulary", [
      row(1, "Acme", "global"),
      row(2, "Bolt", "folder", { scope_id: "x" }),
      row(3, "Cog", "folder", { scope_id: "y" }),
      row(4, "Dart", "job", { scope_id: "j1" }),
    ]);
    renderView();
    await screen.findByRole("group", { name: "Global dictionary" });
    fireEvent.change(screen.getByRole("combobox", { name: "Scope" }), {
      target: { value: "folder" },
    });
    const ungrouped = screen.getByRole("group", { name: "Ungrouped" });
    expect(
      [...ungrouped.querySelectorAll("[data-term]")].map((r) => r.getAttribute("data-term")),
    ).toStrictEqual(["Bolt", "Cog"]);
    expect(screen.queryByRole("group", { name: "Global dictionary" })).toBeNull();
    expect(screen.getByTestId("term-count").textContent).toBe("2 terms");
    expect(mock.callsOf("list_vocabulary")).toStrictEqual([
      { request: { scope_kind: null, scope_id: null } },
    ]);
  });

  it("saves an edit with the term only when it changed and the variants split", async () => {
    const mock = installMockBridge();
    mock.on("list_vocabulary", [row(1, "Acme", "global")]);
    renderView();
    const global = await screen.findByRole("group", { name: "Global dictionary" });
    fireEvent.click(within(global).getByRole("button", { name: "Edit" }));
    fireEvent.change(within(global).getByRole("textbox", { name: "Variants" }), {
      target: { value: " a, ,b " },
    });
    fireEvent.click(within(global).getByRole("button", { name: "Save" }));
    await waitFor(() =>
      expect(mock.callsOf("update_vocabulary_term")).toStrictEqual([
        { request: { id: 1, variants: ["a", "b"] } },
      ]),
    );
  });
});

const PARAKEET = {
  engine: "parakeet",
  next_job_model: "parakeet-orvex",
  parakeet: { id: "parakeet-orvex", installed: true },
};
const WHISPER = {
  engine: "whisper",
  next_job_model: "whisper-small",
  parakeet: { id: "parakeet-orvex", installed: true },
};

function renderWithClient() {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  render(
    <QueryClientProvider client={client}>
      <VocabularyView folderNames={new Map([["x", "Work"]])} />
    </QueryClientProvider>,
  );
}

/** The shell's drop of `paths` onto the view: the target under the pointer takes them. */
function dropOnView(paths: string[]) {
  const section = screen.getByRole("region", { name: "Vocabulary" });
  const under = section.querySelector("h1") ?? section;
  Object.defineProperty(document, "elementFromPoint", { value: () => under, configurable: true });
  const target = dropTargetAt({ x: 10, y: 10 }, paths);
  if (target) act(() => target.onDrop(paths));
  return target;
}

const importDialog = () => screen.findByRole("dialog", { name: "Import vocabulary" });

describe("vocabulary import", () => {
  it("imports CSV text, stays open on skipped rows, and closes on a clean result", async () => {
    const mock = installMockBridge();
    let listed = 0;
    mock.on("list_vocabulary", () => {
      listed += 1;
      return [];
    });
    const replies = [
      {
        inserted: 1,
        merged: 0,
        skipped: 9,
        errors: Array.from({ length: 9 }, (_, i) => `row ${i}: unknown kind 'Jargon'`),
      },
      { inserted: 2, merged: 0, skipped: 0, errors: [] },
    ];
    mock.on("import_vocabulary_csv", () => replies.shift());
    renderWithClient();
    await screen.findByText("No terms yet.");

    fireEvent.click(screen.getByRole("button", { name: "Import" }));
    const d = await importDialog();
    expect(within(d).getByText("Separate terms with commas or new lines.")).toBeTruthy();
    fireEvent.click(within(d).getByRole("radio", { name: "CSV" }));
    expect(
      within(d).getByText(
        "Columns: term, kind, scope_kind. Optional: scope_id, variants (;-separated).",
      ),
    ).toBeTruthy();
    expect(within(d).getByLabelText("Also add to dictionary")).toBeTruthy();
    expect(within(d).getByRole("option", { name: "None" })).toBeTruthy();
    const importButton = within(d).getByRole("button", { name: "Import" });
    expect(importButton.hasAttribute("disabled")).toBe(true);

    const csv = "term,kind,scope_kind\nAcme,Jargon,global";
    fireEvent.change(within(d).getByRole("textbox", { name: "Import text" }), {
      target: { value: csv },
    });
    const before = listed;
    fireEvent.click(importButton);
    const status = await within(d).findByRole("status");
    expect(status.textContent).toContain("Inserted 1, merged 0, skipped 9.");
    expect(status.textContent).toContain("… and 1 more");
    expect(mock.callsOf("import_vocabulary_csv")).toStrictEqual([{ request: { csv } }]);
    expect(within(d).getByRole("button", { name: "Close" })).toBeTruthy();
    await waitFor(() => expect(listed).toBeGreaterThan(before));

    fireEvent.click(within(d).getByRole("button", { name: "Import" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });

  it("refuses a JSON object without rows and shows why, sending nothing", async () => {
    const mock = installMockBridge();
    mock.on("list_vocabulary", []);
    renderWithClient();
    fireEvent.click(await screen.findByRole("button", { name: "Import" }));
    const d = await importDialog();
    fireEvent.click(within(d).getByRole("radio", { name: "JSON" }));
    fireEvent.change(within(d).getByRole("textbox", { name: "Import text" }), {
      target: { value: '{"version":1}' },
    });
    fireEvent.click(within(d).getByRole("button", { name: "Import" }));
    expect((await within(d).findByRole("alert")).textContent).toBe(
      "JSON must be an array or `{ rows: [...] }`",
    );
    expect(mock.callsOf("import_vocabulary")).toStrictEqual([]);
  });
});

describe("vocabulary import from a document", () => {
  it("opens on a dropped document with 50 of 80 candidates ticked and fills a new dictionary named after it", async () => {
    const mock = installMockBridge();
    mock.on("list_vocabulary", []);
    const candidates = Array.from({ length: 80 }, (_, i) => ({
      term: `Term${i}`,
      kind: i % 2 ? "name" : "word",
      count: 80 - i,
    }));
    mock.on("extract_vocabulary_candidates", { language: "en", candidates });
    renderWithClient();
    await screen.findByText("No terms yet.");

    expect(dropOnView(["/docs/talk.wav"])).toBeNull();
    expect(dropOnView(["/docs/notes.pdf", "/docs/talk.wav"])).toBeNull();
    expect(dropOnView(["/docs/Board notes.pdf"])).not.toBeNull();

    const d = await importDialog();
    expect(within(d).getByText("Tick the terms to keep.")).toBeTruthy();
    expect(
      (within(d).getByRole("textbox", { name: "New dictionary name" }) as HTMLInputElement).value,
    ).toBe("Board notes");
    expect(await within(d).findByText("50 of 80 selected")).toBeTruthy();
    expect(mock.callsOf("extract_vocabulary_candidates")).toStrictEqual([
      { path: "/docs/Board notes.pdf", language: null },
    ]);
    expect(within(d).getByRole("button", { name: "Term1" }).getAttribute("title")).toBe(
      "Name · 79× in the document",
    );
    expect(within(d).getByRole("button", { name: "Term50" }).getAttribute("aria-pressed")).toBe(
      "false",
    );

    fireEvent.click(within(d).getByRole("button", { name: "Clear" }));
    expect(within(d).getByRole("button", { name: "Import 0 terms" }).hasAttribute("disabled")).toBe(
      true,
    );
    fireEvent.click(within(d).getByRole("button", { name: "Term3" }));
    fireEvent.click(within(d).getByRole("button", { name: "Term0" }));
    fireEvent.click(within(d).getByRole("button", { name: "Import 2 terms" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(
      preferenceStore.getState().hotwordDictionaries.map((x) => [x.name, x.words]),
    ).toStrictEqual([["Board notes", ["Term0", "Term3"]]]);
    expect(mock.callsOf("import_vocabulary")).toStrictEqual([]);
    expect(await screen.findByRole("group", { name: "Board notes" })).toBeTruthy();
  });

  it("takes a document dropped onto the dialog: Document mode, a new dictionary, a name only when blank", async () => {
    const mock = installMockBridge();
    mock.on("list_vocabulary", []);
    mock.on("extract_vocabulary_candidates", ({ path }: Record<string, unknown>) => ({
      language: null,
      candidates: [
        { term: String(path).includes("first") ? "Alpha" : "Beta", kind: "name", count: 1 },
      ],
    }));
    preferenceStore.setState({ hotwordDictionaries: [dictionary("d1", "Team", [])] });
    renderWithClient();
    fireEvent.click(await screen.findByRole("button", { name: "Import" }));
    const d = await importDialog();
    const target = within(d).getByLabelText("Add to") as HTMLSelectElement;
    expect(target.value).toBe("global");
    const dropOnDialog = (path: string) => {
      Object.defineProperty(document, "elementFromPoint", {
        value: () => d.querySelector("p"),
        configurable: true,
      });
      const taker = dropTargetAt({ x: 1, y: 1 }, [path]);
      expect(taker).not.toBeNull();
      act(() => taker?.onDrop([path]));
    };

    dropOnDialog("/docs/first.md");
    expect(within(d).getByTestId("import-document").textContent).toBe("first.md");
    expect(target.value).toBe("new");
    const name = within(d).getByRole("textbox", {
      name: "New dictionary name",
    }) as HTMLInputElement;
    expect(name.value).toBe("first");
    expect(await within(d).findByRole("button", { name: "Import 1 term" })).toBeTruthy();

    fireEvent.change(name, { target: { value: "Kept name" } });
    fireEvent.change(target, { target: { value: "dictionary:d1" } });
    dropOnDialog("/docs/second.srt");
    expect(target.value).toBe("dictionary:d1");
    fireEvent.change(target, { target: { value: "new" } });
    expect(
      (within(d).getByRole("textbox", { name: "New dictionary name" }) as HTMLInputElement).value,
    ).toBe("Kept name");
    expect(await within(d).findByRole("button", { name: "Beta" })).toBeTruthy();
    expect(within(d).queryByRole("button", { name: "Alpha" })).toBeNull();
  });

  it("shows a document that cannot be read inside the list and keeps the dialog usable", async () => {
    const mock = installMockBridge();
    mock.on("list_vocabulary", []);
    mock.fail("extract_vocabulary_candidates", "PDF has no text layer");
    mock.on("plugin:dialog|open", "/docs/scan.pdf");
    renderWithClient();
    fireEvent.click(await screen.findByRole("button", { name: "From document" }));
    const d = await importDialog();
    expect((await within(d).findByRole("alert")).textContent).toBe(
      "Couldn't read scan.pdf: PDF has no text layer",
    );
    const options = mock.callsOf("plugin:dialog|open")[0].options as {
      multiple: boolean;
      filters: unknown;
    };
    expect(options.multiple).toBe(false);
    expect(options.filters).toStrictEqual([
      { name: "Document", extensions: ["txt", "md", "markdown", "pdf", "docx", "srt", "vtt"] },
    ]);
    fireEvent.click(within(d).getByRole("radio", { name: "Terms" }));
    expect(within(d).getByLabelText("Add to")).toBeTruthy();
  });
});

describe("VocabularyView around the groups", () => {
  const setupMarks = (mock: MockBridge, models: unknown) => {
    mock.on("get_speech_models", models);
    mock.on("list_vocabulary", [
      row(1, "Zürich", "global"),
      row(2, "Acme", "job"),
      row(3, "Acme", "global"),
    ]);
    mock.on("unwritable_vocabulary_terms", ({ terms }: Record<string, unknown>) =>
      (terms as string[]).filter((t) => /[^\x00-\x7f]/.test(t)),
    );
    preferenceStore.setState({
      hotwordDictionaries: [dictionary("d1", "Team", ["Ωmega", "Kesh"])],
    });
  };
  const marked = () =>
    screen.queryAllByRole("img", { name: PARAKEET_UNWRITABLE_TERM }).map((mark) => {
      const holder = mark.closest("[data-term],[data-word]");
      return holder?.getAttribute("data-term") ?? holder?.getAttribute("data-word");
    });

  it("marks unwritable terms in every group while Parakeet is active and installed", async () => {
    const mock = installMockBridge();
    setupMarks(mock, PARAKEET);
    renderWithClient();
    await waitFor(() => expect(marked()).toStrictEqual(["Zürich", "Ωmega"]));
    expect(mock.callsOf("unwritable_vocabulary_terms")).toStrictEqual([
      { terms: ["Acme", "Kesh", "Zürich", "Ωmega"] },
    ]);
  });

  it("checks nothing while Whisper is the engine", async () => {
    const mock = installMockBridge();
    setupMarks(mock, WHISPER);
    renderWithClient();
    await screen.findByRole("group", { name: "Team" });
    await waitFor(() => expect(mock.callsOf("get_speech_models")).toHaveLength(1));
    expect(mock.callsOf("unwritable_vocabulary_terms")).toStrictEqual([]);
    expect(marked()).toStrictEqual([]);
  });

  it("renames, fills and deletes a local dictionary from its group", async () => {
    const mock = installMockBridge();
    mock.on("list_vocabulary", []);
    preferenceStore.setState({ hotwordDictionaries: [dictionary("d1", "Team", ["Kesh"])] });
    renderWithClient();
    const group = await screen.findByRole("group", { name: "Team" });

    const prompt = vi
      .spyOn(window, "prompt")
      .mockReturnValueOnce("   ")
      .mockReturnValueOnce(" Crew ");
    fireEvent.click(within(group).getByRole("button", { name: "Rename" }));
    expect(prompt).toHaveBeenLastCalledWith('Rename "Team" to:', "Team");
    expect(preferenceStore.getState().hotwordDictionaries[0].name).toBe("Team");
    fireEvent.click(within(group).getByRole("button", { name: "Rename" }));
    const crew = await screen.findByRole("group", { name: "Crew" });

    const add = within(crew).getByRole("textbox", { name: "Add terms to Crew" });
    fireEvent.change(add, { target: { value: "kesh, Ravi,\tAda" } });
    fireEvent.keyDown(add, { key: "Enter" });
    expect(preferenceStore.getState().hotwordDictionaries[0].words).toStrictEqual([
      "Kesh",
      "Ravi",
      "Ada",
    ]);

    const confirm = vi
      .spyOn(window, "confirm")
      .mockReturnValueOnce(false)
      .mockReturnValueOnce(true);
    fireEvent.click(within(crew).getByRole("button", { name: "Delete dictionary" }));
    expect(confirm).toHaveBeenLastCalledWith('Delete dictionary "Crew" and its 3 terms?');
    expect(preferenceStore.getState().hotwordDictionaries).toHaveLength(1);
    fireEvent.click(within(crew).getByRole("button", { name: "Delete dictionary" }));
    expect(preferenceStore.getState().hotwordDictionaries).toStrictEqual([]);
  });

  it("exports the whole vocabulary to the file chosen in the save dialog", async () => {
    const mock = installMockBridge();
    mock.on("list_vocabulary", []);
    mock.on("plugin:dialog|save", "/home/u/terms.json");
    mock.on("export_vocabulary", { version: 1, rows: [] });
    renderWithClient();
    fireEvent.click(await screen.findByRole("button", { name: "Export" }));
    await waitFor(() =>
      expect(mock.callsOf("export_vocabulary")).toStrictEqual([{ path: "/home/u/terms.json" }]),
    );
    expect(mock.callsOf("plugin:dialog|save")).toStrictEqual([
      {
        options: {
          title: "Export vocabulary",
          defaultPath: exportFileName(new Date()),
          filters: [{ name: "JSON", extensions: ["json"] }],
        },
      },
    ]);
  });

  it("writes nothing when the save dialog is cancelled", async () => {
    const mock = installMockBridge();
    mock.on("list_vocabulary", []);
    mock.on("plugin:dialog|save", null);
    renderWithClient();
    fireEvent.click(await screen.findByRole("button", { name: "Export" }));
    await waitFor(() => expect(mock.callsOf("plugin:dialog|save")).toHaveLength(1));
    expect(mock.callsOf("export_vocabulary")).toHaveLength(0);
  });

  it("says why the vocabulary could not be loaded", async () => {
    const mock = installMockBridge();
    mock.fail("list_vocabulary", "prepare list_all_vocab: no such table: vocabulary");
    renderWithClient();
    expect((await screen.findByRole("alert")).textContent).toBe(
      "Couldn't load the vocabulary: prepare list_all_vocab: no such table: vocabulary",
    );
  });
});
