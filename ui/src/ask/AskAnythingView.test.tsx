import { describe, expect, it } from "vitest";
import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import type { AnswerSource, AskAnythingReply } from "../ipc/commands";
import { jobRow } from "../test/jobs";
import { renderShell } from "../test/renderShell";
import { clockSeconds, linkAnswer, parseAnswerLink } from "./answerLinks";
import { scopeOptions } from "./AskAnythingView";

const names = new Map([
  ["job-1", "Budget [draft]"],
  ["doc-2", "Plan.docx"],
]);

describe("answer links", () => {
  it.each([
    ["a citation of a known project", "See [job-1:t=1:05].", "See [\\[Budget \\[draft\\]: t=1:05\\]](open:job-1/65)."],
    ["an hour-long time", "[job-1:t=1:02:03]", "[\\[Budget \\[draft\\]: t=1:02:03\\]](open:job-1/3723)"],
    ["fields above 59", "[job-1:t=99:99]", "[\\[Budget \\[draft\\]: t=99:99\\]](open:job-1/6039)"],
    ["a page citation", "[doc-2:p=12]", "[\\[Plan.docx: p=12\\]](open:doc-2/0)"],
    ["a project not in the library", "[gone-3:t=0:10]", "[gone-3:t=0:10]"],
    ["a time that does not parse", "[job-1:t=1:2:3:4]", "[job-1:t=1:2:3:4]"],
    ["a navigation hint", "[[nav:settings:ai]]", "[→ Open Settings → Built-in AI](nav:settings:ai)"],
    ["a view hint", "[[nav:meeting]]", "[→ Open Meeting](nav:meeting)"],
    ["a category this platform has not", "[[nav:settings:permissions]]", "[[nav:settings:permissions]]"],
  ])("links %s", (_what, answer, linked) => {
    expect(linkAnswer(answer, names)).toBe(linked);
  });

  it("reads back only the addresses it made", () => {
    expect(parseAnswerLink("open:job-1/65")).toEqual({ kind: "open", jobId: "job-1", seconds: 65 });
    expect(parseAnswerLink("nav:settings:ai")).toEqual({ kind: "settings", category: "ai" });
    expect(parseAnswerLink("nav:vocabulary")).toEqual({ kind: "view", view: "vocabulary" });
    for (const other of ["nav:settings:root", "open:job 1/3", "#open:job-1/3", "javascript:alert(1)", "file:///etc/passwd"]) {
      expect(parseAnswerLink(other)).toBeNull();
    }
    expect(clockSeconds("0:07")).toBe(7);
    expect(clockSeconds("7")).toBeNull();
  });

  it("lists folders as sorted paths", () => {
    const options = scopeOptions([
      { id: "b", name: "Beta", parent_id: null },
      { id: "a2", name: "Zed", parent_id: "a" },
      { id: "a", name: "Alpha", parent_id: null },
      { id: "a1", name: "Mid", parent_id: "a" },
    ]);
    expect(options.map((o) => o.label)).toEqual(["Alpha", "Alpha › Mid", "Alpha › Zed", "Beta"]);
  });
});

const source = (job: string, extra: Partial<AnswerSource> = {}): AnswerSource => ({
  job_id: job,
  job_name: `Job ${job}`,
  folder_id: null,
  folder_name: null,
  speaker_display_name: "Anna",
  speaker_key: "SPEAKER_00",
  start_seconds: 65,
  end_seconds: 70,
  text: `passage of ${job}`,
  source_kind: "audio",
  page: null,
  score: 0.03,
  ...extra,
});

const reply = (answer: string, sources: AnswerSource[]): AskAnythingReply => ({
  answer,
  elapsed_ms: 12,
  auto_detected_speakers: ["Anna"],
  sources,
  scope_folder_count: 0,
});

describe("the Ask anything view", () => {
  it("asks in the chosen scope, links citations and opens the cited project", async () => {
    const mock = renderShell({
      jobs: [jobRow("job-1")],
      folders: [{ id: "f1", name: "Clients", parent_id: null }],
      configure: (m) => {
        m.on("get_active_llm_provider_id", "openai_compatible");
        m.on("get_analyze_settings", { remote_consent: { anthropic: true } });
        m.on(
          "ask_anything",
          reply("The budget grew [job-1:t=1:05], says [gone:t=0:01].", [
            source("job-1"),
            source("app-doc-search", { source_kind: "app_doc", job_name: "Search", text: "How search works" }),
          ]),
        );
      },
    });
    fireEvent.click(await screen.findByRole("button", { name: "Ask anything" }));
    expect(mock.callsOf("prewarm_models")).toEqual([{ target: "askAnything" }]);
    fireEvent.change(screen.getByRole("combobox", { name: "Project scope" }), { target: { value: "f1" } });
    fireEvent.change(screen.getByRole("textbox", { name: "Question" }), { target: { value: "  budget?  " } });
    fireEvent.click(screen.getByRole("button", { name: "Send" }));
    // A cloud provider gets library text only once the user allows it.
    const dialog = await screen.findByRole("dialog", { name: "Send excerpts to the OpenAI-compatible endpoint?" });
    expect(mock.callsOf("ask_anything")).toHaveLength(0);
    fireEvent.click(within(dialog).getByRole("button", { name: "Continue" }));

    const citation = await screen.findByText("[Job job-1: t=1:05]");
    expect(mock.callsOf("set_remote_consent")).toEqual([{ request: { provider_id: "openai_compatible", granted: true } }]);
    expect(mock.callsOf("ask_anything")).toEqual([{ request: { query: "budget?", folder_scope: ["f1"] } }]);
    expect(screen.getByText(/\[gone:t=0:01\]/)).toBeTruthy();
    expect(screen.getByText("Anna", { selector: "span" })).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: /Sources \(2\)/ }));
    const list = screen.getByRole("list", { name: "Sources" });
    expect(within(list).getByText("Help: Search")).toBeTruthy();
    expect(within(list).getAllByRole("button")).toHaveLength(1);

    fireEvent.click(citation);
    await waitFor(() => expect(screen.queryByRole("region", { name: "Ask anything" })).toBeNull());
  });

  it("shows a failed question's error and keeps the question", async () => {
    const mock = renderShell({
      jobs: [],
      configure: (m) => {
        m.on("get_active_llm_provider_id", "disabled");
        m.fail("ask_anything", "LLM features are disabled in settings");
      },
    });
    fireEvent.click(await screen.findByRole("button", { name: "Ask anything" }));
    fireEvent.click(screen.getByRole("button", { name: "What did we say about pricing, and when?" }));
    expect((await screen.findByRole("alert")).textContent).toBe("LLM features are disabled in settings");
    expect(screen.getByText("What did we say about pricing, and when?", { selector: "p" })).toBeTruthy();
    expect(mock.callsOf("ask_anything")).toEqual([{ request: { query: "What did we say about pricing, and when?" } }]);
  });

  it("asks nothing when the user declines to send excerpts to the cloud", async () => {
    const mock = renderShell({
      jobs: [],
      configure: (m) => {
        m.on("get_active_llm_provider_id", "gemini");
        m.on("get_analyze_settings", { remote_consent: { gemini: false } });
      },
    });
    fireEvent.click(await screen.findByRole("button", { name: "Ask anything" }));
    const box = screen.getByRole("textbox", { name: "Question" });
    fireEvent.change(box, { target: { value: "pricing" } });
    fireEvent.keyDown(box, { key: "Enter" });
    fireEvent.submit(box);
    const dialog = await screen.findByRole("dialog", { name: "Send excerpts to Google Gemini?" });
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect((box as HTMLInputElement).value).toBe("pricing");
    expect(mock.callsOf("ask_anything")).toHaveLength(0);
    expect(mock.callsOf("set_remote_consent")).toHaveLength(0);
  });
});
