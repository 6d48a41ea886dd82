import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { Markdown } from "../lib/markdown";
import { installMockBridge, settle, type MockBridge } from "../test/mockBridge";
import { renderWithQueryClient } from "../test/queryClient";
import { renderShell } from "../test/renderShell";
import { LIBRARY_PROMPTS, libraryLinkAction } from "./AskAnythingView";
import { linkLibraryTokens, linkTranscriptTokens, parseChatTarget, parseTime } from "./chatTokens";
import { featureHintFor } from "./featureHints";
import { CHAT_WIDTH_KEY, clampChatWidth, storedChatWidth } from "./panelWidth";
import { TranscriptChatPanel, transcriptLinkAction } from "./TranscriptChatPanel";

describe("chat tokens", () => {
  it.each([
    ["at [t=1:05].", 'at [1:05](chat-time:65 "Jump to 1:05").'],
    [
      "range [t=1:02:03.5 \u2013 1:05:00]",
      'range [1:02:03.5 \u2013 1:05:00](chat-time:3723.5 "Jump to 1:02:03.5 (range ends 1:05:00)")',
    ],
    [
      "range [t=2:00 to t=2:30]",
      'range [2:00 \u2013 2:30](chat-time:120 "Jump to 2:00 (range ends 2:30)")',
    ],
    ["odd [t=99:99]", 'odd [99:99](chat-time:6039 "Jump to 99:99")'],
    ["letters [t=ab:cd] stay", "letters [t=ab:cd] stay"],
    ["page [p=3]", 'page [p. 3](chat-page:3 "Page 3")'],
    ["pages [p=3-5]", 'pages [p. 3\u20135](chat-page:3 "Page 3 to 5")'],
    ["passage [passage=12].", 'passage [passage 12](chat-passage:12 "Go to passage 12").'],
    ["odd [passage=x] stays", "odd [passage=x] stays"],
  ])("transcript answer %s", (text, linked) => {
    expect(linkTranscriptTokens(text)).toBe(linked);
  });

  it("turns citations and navigation hints into links and leaves unknown targets", () => {
    const names = (id: string) => (id === "job-1" ? "Kickoff" : null);
    expect(linkLibraryTokens("See [job-1:t=1:05] and [gone:p=2].", names)).toBe(
      'See [Kickoff: t=1:05](chat-cite:job-1:65 "Open Kickoff at 1:05") and [gone: p=2](chat-cite:gone:page:2 "Not in your library").',
    );
    expect(
      linkLibraryTokens("[[nav:settings:dictation]] [[nav:library]] [[nav:elsewhere]]", names),
    ).toBe(
      '[\u2192 Open Settings \u2192 Dictation](chat-nav:settings:dictation "Open Settings \u2192 Dictation") [\u2192 Open Library](chat-nav:library "Open Library") [[nav:elsewhere]]',
    );
  });

  it("titles the rendered buttons: time links, page badges, citations and unknown projects", () => {
    const names = (id: string) => (id === "job-1" ? "Kickoff" : null);
    const text = `${linkTranscriptTokens("At [t=1:05] on [p=4].")} ${linkLibraryTokens("[job-1:t=1:05] [gone:p=2]", names)}`;
    render(
      <Markdown
        text={text}
        onInternalLink={(href) =>
          href.startsWith("chat-page") || href.includes("gone") ? null : () => {}
        }
      />,
    );
    expect(screen.getByRole("link", { name: "1:05" }).getAttribute("title")).toBe("Jump to 1:05");
    expect(screen.getByRole("link", { name: "Kickoff: t=1:05" }).getAttribute("title")).toBe(
      "Open Kickoff at 1:05",
    );
    expect(screen.getByText("p. 4").getAttribute("title")).toBe("Page 4");
    expect(screen.getByText("p. 4").getAttribute("data-target")).toBe("chat-page:4");
    expect(screen.getByText("gone: p=2").getAttribute("title")).toBe("Not in your library");
  });

  it("reads only the chat's own targets", () => {
    expect(parseTime("1:02:03.5")).toBe(3723.5);
    expect(parseTime("12")).toBeNull();
    expect(parseChatTarget("chat-time:65")).toEqual({ kind: "time", seconds: 65 });
    expect(parseChatTarget("chat-cite:job-1:page:3")).toEqual({
      kind: "cite",
      jobId: "job-1",
      seconds: 0,
    });
    expect(parseChatTarget("chat-nav:settings:nowhere")).toBeNull();
    expect(parseChatTarget("chat-nav:settings:permissions")).toBeNull();
    expect(linkLibraryTokens("[[nav:settings:permissions]]", () => null)).toBe(
      "[[nav:settings:permissions]]",
    );
    expect(parseChatTarget("javascript:alert(1)")).toBeNull();
  });

  it("lets a time link act only inside the job, and a citation only for a source that was sent", () => {
    const seek = vi.fn();
    expect(transcriptLinkAction("chat-time:120", 100, seek)).toBeNull();
    transcriptLinkAction("chat-time:65", 100, seek)?.();
    expect(seek).toHaveBeenCalledWith(65);
    // A document's passage has no time: its link moves the text there, never the player.
    const showPassage = vi.fn();
    transcriptLinkAction("chat-passage:12", 0, seek, showPassage)?.();
    expect(showPassage).toHaveBeenCalledWith(12);
    expect(seek).toHaveBeenCalledTimes(1);
    expect(transcriptLinkAction("chat-passage:12", 0, seek)).toBeNull();
    expect(parseChatTarget("chat-passage:0")).toBeNull();
    const openAt = vi.fn();
    const sent = (id: string) => id === "job-1";
    expect(libraryLinkAction("chat-cite:job-2:5", sent, openAt, vi.fn())).toBeNull();
    libraryLinkAction("chat-cite:job-1:5", sent, openAt, vi.fn())?.();
    expect(openAt).toHaveBeenCalledWith("job-1", 5);
  });

  it("renders hostile answer text inert", () => {
    const answer = linkLibraryTokens(
      'Hi <img src=x onerror="alert(1)"> [click](javascript:alert(1)) [job-9:t=0:05] <script>alert(2)</script>',
      () => null,
    );
    const { container } = render(
      <Markdown
        text={answer}
        onInternalLink={(href) => libraryLinkAction(href, () => false, vi.fn(), vi.fn())}
      />,
    );
    expect(container.querySelector("img")).toBeNull();
    expect(container.querySelector("script")).toBeNull();
    for (const a of container.querySelectorAll("a"))
      expect(a.getAttribute("href") ?? "").not.toMatch(/javascript/i);
    expect(container.querySelectorAll("a")).toHaveLength(0);
    expect(container.textContent).toContain("<img");
  });
});

describe("feature hints", () => {
  it.each([
    ["Can you remove the names from this?", "pii"],
    ["please hide names of the customers", "pii"],
    ["Haal alle namen weg uit het verslag", "pii"],
    ["namen verwijderen graag", "pii"],
    ["Anonymise the speakers", "pii"],
    ["Is this AVG-proof?", "pii"],
    ["Find the PII in here", "pii"],
    ["Données personnelles : lesquelles ?", "pii"],
    ["Translate the summary into German", "translate"],
    ["Übersetze das bitte", "translate"],
    ["Vertaal naar het Engels", "translate"],
    ["What was the average price?", null],
    ["Who mentioned happiness and skiing?", null],
    ["What did they decide about the budget?", null],
    ["Which names were mentioned?", null],
  ])("%s → %s", (text, feature) => {
    expect(featureHintFor(text)?.feature ?? null).toBe(feature);
  });
});

describe("chat panel width", () => {
  it.each([
    [null, 1600, 448],
    ["abc", 1600, 448],
    ["-20", 1600, 448],
    ["0", 1600, 448],
    ["500", 1600, 500],
    ["9999", 1600, 576],
    ["9999", 800, 480],
    ["100", 1600, 384],
  ])("stored %s in a %i px window opens at %i px", (raw, windowWidth, width) => {
    expect(clampChatWidth(storedChatWidth(raw), windowWidth)).toBe(width);
  });
});

/** A bridge answering a transcript chat that has no threads yet. */
function installChatBridge(): MockBridge {
  const bridge = installMockBridge();
  bridge.on("list_chat_threads", []);
  bridge.on("chat_with_transcript_streaming", { mode: "truncated" });
  bridge.on("get_chat_thread", { id: "t", title: "Budget", message_count: 2, updated_at: 5 });
  return bridge;
}

describe("transcript chat panel", () => {
  let bridge: MockBridge;
  beforeEach(() => {
    bridge = installChatBridge();
  });

  it("streams an answer token by token and seeks at its time link", async () => {
    const seek = vi.fn();
    renderWithQueryClient(
      <TranscriptChatPanel jobId="job-1" durationSeconds={600} onSeek={seek} onClose={vi.fn()} />,
    );
    await settle();
    const box = screen.getByPlaceholderText("Ask about this transcript…");
    fireEvent.change(box, { target: { value: "  What about the budget?  " } });
    fireEvent.keyDown(box, { key: "Enter" });
    await settle();
    const [call] = bridge.callsOf("chat_with_transcript_streaming") as {
      request: Record<string, string>;
    }[];
    expect(call.request.query).toBe("What about the budget?");
    expect(screen.getByText("Thinking…")).toBeTruthy();
    const event = `llm:chat:${call.request.stream_id}`;
    // A wait the provider asked for is shown, and the turn goes on.
    const wait = "The provider is busy (too many requests); trying again in 2 s…";
    bridge.emit(event, { kind: "notice", message: wait });
    await settle();
    expect(screen.getByText(wait)).toBeTruthy();
    expect(screen.queryByText("Thinking…")).toBeNull();
    bridge.emit(event, { kind: "delta", text: "Approved " });
    await settle();
    expect(screen.getByLabelText("generating")).toBeTruthy();
    expect(screen.queryByText(wait)).toBeNull();
    bridge.emit(event, { kind: "delta", text: "[t=1:05]." });
    bridge.emit(event, { kind: "done", total_tokens: 3 });
    await settle();
    expect(screen.queryByLabelText("generating")).toBeNull();
    expect(screen.getByText(/Answer based on part of the transcript/)).toBeTruthy();
    fireEvent.click(screen.getByRole("link", { name: "1:05" }));
    expect(seek).toHaveBeenCalledWith(65);
    expect(bridge.callsOf("get_chat_thread")).toEqual([{ threadId: call.request.thread_id }]);
  });

  it("opens on a job's threads, drops a deleted one, takes it back when the delete fails and starts afresh for another job", async () => {
    const thread = (id: string, title: string, updated_at: number) => ({
      id,
      title,
      message_count: 2,
      updated_at,
    });
    bridge.on("list_chat_threads", (args: { jobId: string }) =>
      args.jobId === "job-1" ? [thread("a", "Budget", 9), thread("b", "Hiring", 5)] : [],
    );
    let failDelete: (reason: string) => void = () => {};
    bridge.on("delete_chat_thread", () => new Promise((_, reject) => (failDelete = reject)));
    const props = { durationSeconds: 600, onSeek: vi.fn(), onClose: vi.fn() };
    const view = renderWithQueryClient(<TranscriptChatPanel jobId="job-1" {...props} />);
    expect(await screen.findByText("Budget")).toBeTruthy();
    const titles = () =>
      [...document.querySelectorAll("[data-thread-id]")].map((row) =>
        row.getAttribute("data-thread-id"),
      );
    expect(titles()).toEqual(["a", "b"]);
    expect(screen.getByRole("button", { name: "Thread history" }).getAttribute("title")).toBe(
      "Thread history (2)",
    );

    fireEvent.click(screen.getAllByRole("button", { name: "Delete thread" })[0]);
    await waitFor(() => expect(titles()).toEqual(["b"]));
    await act(async () => failDelete("database is locked"));
    expect(await screen.findByText("Budget")).toBeTruthy();
    expect(bridge.callsOf("delete_chat_thread")).toEqual([{ jobId: "job-1", threadId: "a" }]);
    expect(titles()).toEqual(["a", "b"]);

    view.rerenderWith(<TranscriptChatPanel jobId="job-2" {...props} />);
    expect(await screen.findByPlaceholderText("Ask about this transcript…")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Thread history" }).getAttribute("title")).toBe(
      "Thread history",
    );
  });

  it("shows a provider error and leaves no empty answer; Stop marks a partial answer", async () => {
    renderWithQueryClient(
      <TranscriptChatPanel
        jobId="job-1"
        durationSeconds={600}
        onSeek={vi.fn()}
        onClose={vi.fn()}
      />,
    );
    await settle();
    const box = screen.getByPlaceholderText("Ask about this transcript…");
    fireEvent.change(box, { target: { value: "first?" } });
    fireEvent.keyDown(box, { key: "Enter" });
    await settle();
    let [call] = bridge.callsOf("chat_with_transcript_streaming") as {
      request: Record<string, string>;
    }[];
    const raw =
      "network error: connect: Failed to connect to 127.0.0.1 port 33179 after 0 ms: Couldn't connect to server";
    bridge.emit(`llm:chat:${call.request.stream_id}`, {
      kind: "error",
      message: raw,
      code: "unavailable",
      server: "127.0.0.1:33179",
    });
    await settle();
    const alert = screen.getByRole("alert");
    expect(alert.querySelector("[data-plain-error] > span")?.textContent).toBe(
      "The AI server at localhost:33179 is not answering — is it running? Settings › Built-in AI",
    );
    expect(alert.querySelector("details pre")?.textContent).toBe(raw);
    expect(document.querySelector('[data-role="assistant"]')).toBeNull();

    fireEvent.change(box, { target: { value: "second?" } });
    fireEvent.keyDown(box, { key: "Enter" });
    await settle();
    call = (
      bridge.callsOf("chat_with_transcript_streaming") as { request: Record<string, string> }[]
    )[1];
    bridge.emit(`llm:chat:${call.request.stream_id}`, { kind: "delta", text: "Half" });
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    await settle();
    expect(bridge.callsOf("cancel_chat_stream")).toEqual([{ streamId: call.request.stream_id }]);
    expect(screen.getByText("Answer incomplete.")).toBeTruthy();
    bridge.emit(`llm:chat:${call.request.stream_id}`, { kind: "delta", text: " late" });
    await settle();
    expect(screen.queryByText(/late/)).toBeNull();
  });
});

describe("transcript chat panel: hints and width", () => {
  let bridge: MockBridge;
  beforeEach(() => {
    bridge = installChatBridge();
  });

  it("points a request for another feature to it; Ask anyway sends it unchanged", async () => {
    const openFeature = vi.fn();
    renderWithQueryClient(
      <TranscriptChatPanel
        jobId="job-1"
        durationSeconds={600}
        onSeek={vi.fn()}
        onClose={vi.fn()}
        onOpenFeature={openFeature}
      />,
    );
    await settle();
    const box = screen.getByPlaceholderText("Ask about this transcript…") as HTMLTextAreaElement;
    fireEvent.change(box, { target: { value: "Please remove the names" } });
    fireEvent.keyDown(box, { key: "Enter" });
    await settle();
    expect(screen.getByText("Chat can't do this. Use Actions → Find personal data.")).toBeTruthy();
    expect(bridge.callsOf("chat_with_transcript_streaming")).toEqual([]);
    expect(box.value).toBe("Please remove the names");
    fireEvent.click(screen.getByRole("button", { name: "Ask anyway" }));
    await settle();
    const [call] = bridge.callsOf("chat_with_transcript_streaming") as {
      request: Record<string, string>;
    }[];
    expect(call.request.query).toBe("Please remove the names");
    expect(box.value).toBe("");
    bridge.emit(`llm:chat:${call.request.stream_id}`, { kind: "done" });
    await settle();

    fireEvent.change(box, { target: { value: "translate it to Dutch" } });
    fireEvent.keyDown(box, { key: "Enter" });
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Open Actions → Language" }));
    expect(openFeature).toHaveBeenCalledWith("translate");
    expect(box.value).toBe("");
    expect(screen.queryByText(/Chat can't do this/)).toBeNull();
    expect(bridge.callsOf("chat_with_transcript_streaming")).toHaveLength(1);
  });

  it("resizes by dragging its edge within bounds, resets on double click and keeps the width", async () => {
    localStorage.setItem(CHAT_WIDTH_KEY, "9999");
    renderWithQueryClient(
      <TranscriptChatPanel
        jobId="job-1"
        durationSeconds={600}
        onSeek={vi.fn()}
        onClose={vi.fn()}
      />,
    );
    await settle();
    const panel = screen.getByRole("complementary", { name: "Chat" });
    expect(panel.style.width).toBe(`${clampChatWidth(9999, window.innerWidth)}px`);
    panel.getBoundingClientRect = () => ({ right: 1000, left: 500 }) as DOMRect;
    const edge = screen.getByRole("separator", { name: "Resize chat panel" });
    expect(edge.getAttribute("title")).toBe("Drag to resize • double-click to reset");
    fireEvent.pointerDown(edge, { button: 0, clientX: 500 });
    fireEvent.pointerMove(window, { clientX: 580 });
    fireEvent.pointerUp(window);
    expect(panel.style.width).toBe("420px");
    fireEvent.pointerMove(window, { clientX: 100 });
    expect(panel.style.width).toBe("420px");
    await vi.waitFor(() => expect(localStorage.getItem(CHAT_WIDTH_KEY)).toBe("420"));
    fireEvent.doubleClick(edge);
    expect(panel.style.width).toBe("448px");
    await vi.waitFor(() => expect(localStorage.getItem(CHAT_WIDTH_KEY)).toBe("448"));
  });
});

describe("transcript chat panel: answers", () => {
  let bridge: MockBridge;
  beforeEach(() => {
    bridge = installChatBridge();
  });

  it("copies a finished answer as Markdown and exports it with its question as a Word document", async () => {
    const writeText = vi.fn().mockResolvedValue(undefined);
    vi.stubGlobal("navigator", { ...navigator, clipboard: { writeText } });
    bridge.on("plugin:dialog|open", "/home/u/Exports");
    bridge.on("export_chat_to_docx", { path: "/home/u/Exports/Kickoff chat.docx" });
    renderWithQueryClient(
      <TranscriptChatPanel
        jobId="job-1"
        jobName="Kickoff"
        durationSeconds={600}
        onSeek={vi.fn()}
        onClose={vi.fn()}
      />,
    );
    await settle();
    const box = screen.getByPlaceholderText("Ask about this transcript…");
    fireEvent.change(box, { target: { value: "What about the budget?" } });
    fireEvent.keyDown(box, { key: "Enter" });
    await settle();
    const [call] = bridge.callsOf("chat_with_transcript_streaming") as {
      request: Record<string, string>;
    }[];
    bridge.emit(`llm:chat:${call.request.stream_id}`, {
      kind: "delta",
      text: "**Approved** at [t=1:05].",
    });
    await settle();
    expect(screen.queryByRole("button", { name: "Copy as MD" })).toBeNull();
    bridge.emit(`llm:chat:${call.request.stream_id}`, { kind: "done" });
    await settle();

    fireEvent.click(screen.getByRole("button", { name: "Copy as MD" }));
    await settle();
    expect(writeText).toHaveBeenCalledWith("**Approved** at [t=1:05].");
    expect(screen.getByRole("button", { name: "Copied" }).getAttribute("title")).toBe(
      "Copy as Markdown",
    );

    fireEvent.click(screen.getByRole("button", { name: "Export as DOCX" }));
    await settle();
    expect(bridge.callsOf("export_chat_to_docx")).toEqual([
      {
        request: {
          job_id: "job-1",
          job_name: "Kickoff",
          question: "What about the budget?",
          answer_markdown: "**Approved** at [t=1:05].",
          dest_dir: "/home/u/Exports",
        },
      },
    ]);
    expect(bridge.callsOf("plugin:opener|reveal_item_in_dir")).toEqual([
      { paths: ["/home/u/Exports/Kickoff chat.docx"] },
    ]);

    bridge.on("plugin:dialog|open", null);
    bridge.fail("export_chat_to_docx", "write docx: read-only file system");
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    fireEvent.click(screen.getByRole("button", { name: "Export as DOCX" }));
    await settle();
    expect(
      (bridge.callsOf("export_chat_to_docx")[1] as { request: { dest_dir: unknown } }).request
        .dest_dir,
    ).toBeNull();
    expect(screen.getByRole("button", { name: "Export failed" })).toBeTruthy();
    expect(logged).toHaveBeenCalledWith(
      "[chat] export to docx failed",
      "write docx: read-only file system",
    );
    logged.mockRestore();
    vi.unstubAllGlobals();
  });
});

describe("library chat history", () => {
  it("lists the library's threads, puts an answered thread first and drops a deleted one", async () => {
    const mock = renderShell({
      configure: (m) => {
        m.on("list_library_chat_threads", [
          { id: "a", title: "Pricing", message_count: 2, updated_at: 5 },
          { id: "b", title: "Decisions", message_count: 4, updated_at: 3 },
        ]);
        m.on("chat_with_library_streaming", { sources: [] });
        m.on("get_chat_thread", (args: { threadId: string }) => ({
          id: args.threadId,
          title: "Action items",
          message_count: 2,
          updated_at: 9,
        }));
      },
    });
    fireEvent.click(await screen.findByRole("button", { name: "Ask anything" }));
    const history = await screen.findByRole("button", { name: "Thread history" });
    await waitFor(() => expect(history.getAttribute("title")).toBe("History (2)"));

    fireEvent.click(screen.getByRole("button", { name: LIBRARY_PROMPTS[1] }));
    await waitFor(() => expect(mock.callsOf("chat_with_library_streaming")).toHaveLength(1));
    const [call] = mock.callsOf("chat_with_library_streaming") as {
      request: Record<string, string>;
    }[];
    act(() => mock.emit(`llm:chat:${call.request.stream_id}`, { kind: "done" }));
    await waitFor(() => expect(history.getAttribute("title")).toBe("History (3)"));

    fireEvent.click(history);
    const rows = () =>
      [...document.querySelectorAll("[data-thread-id]")].map((row) => row.textContent);
    expect(rows()[0]).toContain("Action items");
    fireEvent.click(screen.getAllByRole("button", { name: "Delete thread" })[1]);
    await waitFor(() => expect(rows()).toHaveLength(2));
    expect(mock.callsOf("delete_library_chat_thread")).toEqual([{ threadId: "a" }]);
  });
});

describe("library chat without the search model", () => {
  it.each<[string, boolean | undefined, boolean]>([
    ["says its passages matched words only", true, true],
    ["adds no note when the passages were also found by meaning", false, false],
    ["adds no note for an older reply without the flag", undefined, false],
  ])("%s", async (_name, wordsOnly, noted) => {
    const mock = renderShell({
      configure: (m) => {
        m.on("list_library_chat_threads", []);
        m.on("chat_with_library_streaming", {
          context_mode: "library",
          sources: [
            {
              job_id: "job-1",
              job_name: "Kickoff call",
              folder_name: null,
              speaker_display_name: "Anna",
              text: "we approved the budget",
              start_seconds: 65,
              page: null,
            },
          ],
          auto_detected_speakers: [],
          words_only: wordsOnly,
        });
      },
    });
    fireEvent.click(await screen.findByRole("button", { name: "Ask anything" }));
    fireEvent.click(await screen.findByRole("button", { name: LIBRARY_PROMPTS[0] }));
    await waitFor(() => expect(mock.callsOf("chat_with_library_streaming")).toHaveLength(1));
    await screen.findByText("Sources (1)");
    const note = /Matching words only: search by meaning needs the search model/;
    if (noted) expect(screen.getByText(note)).toBeTruthy();
    else expect(screen.queryByText(note)).toBeNull();
  });
});
