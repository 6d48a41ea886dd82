import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { useState } from "react";
import { dropTargetAt } from "../lib/dropTargets";
import { preferenceStore, type HotwordDictionary } from "../prefs/store";
import { installMockBridge } from "../test/mockBridge";
import { dictionaryTooltip, TermsInput, withoutDictionary } from "./TermsInput";

const dictionary = (id: string, name: string, words: string[]): HotwordDictionary => ({
  id,
  name,
  words,
});

afterEach(() => {
  cleanup();
  preferenceStore.setState({ hotwordDictionaries: [] });
});

function Harness({
  initial = [],
  onDocuments,
}: {
  initial?: string[];
  onDocuments?(paths: string[]): void;
}) {
  const [terms, setTerms] = useState(initial);
  return (
    <TermsInput
      value={terms}
      onChange={setTerms}
      language="nl"
      markUnwritable={false}
      seedGlobal={false}
      onDocuments={onDocuments}
      label="Vocabulary"
    />
  );
}

function renderInput(props: { initial?: string[]; onDocuments?(paths: string[]): void } = {}) {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  render(
    <QueryClientProvider client={client}>
      <Harness {...props} />
    </QueryClientProvider>,
  );
}

const chips = () =>
  [...document.querySelectorAll("[data-term]")].map((e) => e.getAttribute("data-term"));
const toggle = (name: string) => screen.getByRole("button", { name: new RegExp(`^${name} \\d+$`) });
const field = () => screen.getByRole("textbox", { name: "Vocabulary" });

function dropOnBox(path: string) {
  Object.defineProperty(document, "elementFromPoint", { value: () => field(), configurable: true });
  const target = dropTargetAt({ x: 1, y: 1 }, [path]);
  expect(target).not.toBeNull();
  act(() => target?.onHover?.(true));
  expect(field().getAttribute("placeholder")).toBe("Drop to read terms");
  act(() => {
    target?.onHover?.(false);
    target?.onDrop([path]);
  });
}

describe("dictionaries in the terms input", () => {
  it("merges a dictionary switched on, keeps shared words when one goes off, and switches off on chip removal", () => {
    installMockBridge();
    preferenceStore.setState({
      hotwordDictionaries: [
        dictionary("t", "Team", ["Kesh", "Ravi", "Ada"]),
        dictionary("c", "Crew", ["Ravi", "Bo"]),
      ],
    });
    renderInput({ initial: ["Zed"] });
    fireEvent.click(toggle("Team"));
    fireEvent.click(toggle("Crew"));
    expect(chips()).toStrictEqual(["Zed", "Kesh", "Ravi", "Ada", "Bo"]);
    fireEvent.click(toggle("Crew"));
    expect(chips()).toStrictEqual(["Zed", "Kesh", "Ravi", "Ada"]);
    expect(toggle("Team").getAttribute("aria-pressed")).toBe("true");
    expect(toggle("Crew").getAttribute("aria-pressed")).toBe("false");

    fireEvent.click(toggle("Crew"));
    fireEvent.click(screen.getByRole("button", { name: "Remove Ravi" }));
    expect(chips()).toStrictEqual(["Zed", "Kesh", "Ada", "Bo"]);
    expect(
      [toggle("Team"), toggle("Crew")].map((b) => b.getAttribute("aria-pressed")),
    ).toStrictEqual(["false", "false"]);

    // Backspace in the empty field removes the last chip the same way.
    fireEvent.click(toggle("Crew"));
    fireEvent.keyDown(field(), { key: "Backspace" });
    expect(chips()).toStrictEqual(["Zed", "Kesh", "Ada", "Bo"]);
    expect(toggle("Crew").getAttribute("aria-pressed")).toBe("false");
  });

  it("saves new terms as a dictionary, switched off, and adds them to the one switched on", () => {
    installMockBridge();
    preferenceStore.setState({ hotwordDictionaries: [dictionary("t", "Team", ["Kesh"])] });
    renderInput();
    fireEvent.change(field(), { target: { value: "Zed, Yan" } });
    fireEvent.click(screen.getByRole("button", { name: "Save as dictionary" }));
    fireEvent.change(screen.getByRole("textbox", { name: "Dictionary name" }), {
      target: { value: "Mine" },
    });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(chips()).toStrictEqual(["Zed", "Yan"]);
    expect(
      preferenceStore.getState().hotwordDictionaries.map((d) => [d.name, d.words]),
    ).toStrictEqual([
      ["Team", ["Kesh"]],
      ["Mine", ["Zed", "Yan"]],
    ]);
    expect(toggle("Mine").getAttribute("aria-pressed")).toBe("false");

    fireEvent.click(toggle("Team"));
    fireEvent.change(field(), { target: { value: "Quinn" } });
    expect(screen.getByRole("button", { name: "Save as dictionary (3)" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Add to Team" }));
    expect(preferenceStore.getState().hotwordDictionaries[0].words).toStrictEqual([
      "Kesh",
      "Zed",
      "Yan",
      "Quinn",
    ]);
    expect(chips()).toStrictEqual(["Zed", "Yan", "Kesh", "Quinn"]);
    expect(screen.queryByRole("button", { name: /Save as dictionary/ })).toBeNull();
  });

  it("offers each switched-on dictionary when several are on", async () => {
    installMockBridge();
    preferenceStore.setState({
      hotwordDictionaries: [dictionary("t", "Team", ["Kesh"]), dictionary("c", "Crew", ["Bo"])],
    });
    renderInput();
    fireEvent.click(toggle("Team"));
    fireEvent.click(toggle("Crew"));
    fireEvent.change(field(), { target: { value: "Ida, Ole" } });
    fireEvent.keyDown(screen.getByRole("button", { name: "Add to…" }), { key: "Enter" });
    const menu = await screen.findByRole("menu");
    expect(
      within(menu)
        .getAllByRole("menuitem")
        .map((item) => item.textContent),
    ).toStrictEqual(["Team 2", "Crew 2"]);
    fireEvent.click(within(menu).getByRole("menuitem", { name: "Crew 2" }));
    expect(preferenceStore.getState().hotwordDictionaries[1].words).toStrictEqual([
      "Bo",
      "Ida",
      "Ole",
    ]);
  });

  it("renames, replaces with the current terms and deletes through the dictionary's menu", async () => {
    installMockBridge();
    preferenceStore.setState({ hotwordDictionaries: [dictionary("t", "Team", ["Kesh"])] });
    renderInput();
    const openMenu = async () => {
      fireEvent.keyDown(screen.getByRole("button", { name: /^Manage dictionary / }), {
        key: "Enter",
      });
      return screen.findByRole("menu");
    };

    let menu = await openMenu();
    expect(
      within(menu)
        .getByRole("menuitem", { name: "Replace with current" })
        .getAttribute("data-disabled"),
    ).toBe("");
    fireEvent.click(within(menu).getByRole("menuitem", { name: "Rename" }));
    const rename = await screen.findByRole("textbox", { name: "Rename Team" });
    fireEvent.change(rename, { target: { value: "Crew" } });
    fireEvent.keyDown(rename, { key: "Enter" });
    expect(preferenceStore.getState().hotwordDictionaries[0].name).toBe("Crew");

    fireEvent.change(field(), { target: { value: "Ada, Bo" } });
    menu = await openMenu();
    fireEvent.click(within(menu).getByRole("menuitem", { name: "Replace with current" }));
    expect(preferenceStore.getState().hotwordDictionaries[0].words).toStrictEqual(["Ada", "Bo"]);
    expect(toggle("Crew").getAttribute("aria-pressed")).toBe("true");

    menu = await openMenu();
    fireEvent.click(within(menu).getByRole("menuitem", { name: "Delete" }));
    expect(preferenceStore.getState().hotwordDictionaries).toStrictEqual([]);
    expect(chips()).toStrictEqual(["Ada", "Bo"]);
  });

  it("describes a dictionary by its first twelve words", () => {
    const words = Array.from({ length: 13 }, (_, i) => `w${i}`);
    expect(dictionaryTooltip(dictionary("a", "A", words))).toBe(
      `${words.slice(0, 12).join(", ")}…`,
    );
    expect(dictionaryTooltip(dictionary("a", "A", words.slice(0, 12)))).toBe(
      words.slice(0, 12).join(", "),
    );
    expect(dictionaryTooltip(dictionary("a", "A", []))).toBe("Empty dictionary");
    expect(
      withoutDictionary(["a", "b", "c"], dictionary("x", "X", ["a", "b"]), [
        dictionary("y", "Y", ["b"]),
      ]),
    ).toStrictEqual(["b", "c"]);
  });
});

describe("terms from a document", () => {
  it("reads a dropped document into a dialog without the current terms and adds the ticked ones", async () => {
    const mock = installMockBridge();
    mock.on("extract_vocabulary_candidates", {
      language: "nl",
      candidates: [
        { term: "Acme", kind: "name", count: 3 },
        { term: "Bolt", kind: "word", count: 2 },
        { term: "CY", kind: "acronym", count: 1 },
      ],
    });
    renderInput({ initial: ["acme"] });
    dropOnBox("/docs/notes.md");
    const d = await screen.findByRole("dialog", { name: "Terms from notes.md" });
    expect(await within(d).findByText("2 of 2 selected")).toBeTruthy();
    expect(mock.callsOf("extract_vocabulary_candidates")).toStrictEqual([
      { path: "/docs/notes.md", language: "nl" },
    ]);
    fireEvent.click(within(d).getByRole("button", { name: "Bolt" }));
    fireEvent.click(within(d).getByRole("button", { name: "Add 1 term" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(chips()).toStrictEqual(["acme", "CY"]);
  });

  it.each([
    [
      "every candidate is a current term",
      [{ term: "ACME", kind: "name", count: 1 }],
      "No new terms in notes.md.",
    ],
    ["there are none", [], "No terms found in notes.md."],
  ])("says so when %s", async (_name, candidates, message) => {
    const mock = installMockBridge();
    mock.on("extract_vocabulary_candidates", { language: null, candidates });
    renderInput({ initial: ["acme"] });
    dropOnBox("/docs/notes.md");
    const d = await screen.findByRole("dialog", { name: "Terms from notes.md" });
    expect(await within(d).findByText(message)).toBeTruthy();
    expect(within(d).getByRole("button", { name: "Add 0 terms" }).hasAttribute("disabled")).toBe(
      true,
    );
  });

  it("hands picked documents to the document handler when there is one", async () => {
    const mock = installMockBridge();
    mock.on("plugin:dialog|open", "/docs/prep.docx");
    const onDocuments = vi.fn();
    renderInput({ onDocuments });
    const button = screen.getByRole("button", { name: "From document…" });
    expect(button.getAttribute("title")).toBe("Read terms from a document");
    fireEvent.click(button);
    await waitFor(() => expect(onDocuments).toHaveBeenCalledWith(["/docs/prep.docx"]));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(mock.callsOf("extract_vocabulary_candidates")).toStrictEqual([]);
  });
});
