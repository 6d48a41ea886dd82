import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { beforeEach, describe, expect, it } from "vitest";
import { createQueryClient } from "../lib/queryClient";
import { installMockBridge, type MockBridge } from "../test/mockBridge";
import { modelEntry } from "../test/models";
import { MODEL_IDS } from "../models/ids";
import BuiltInAiSection, { describeProvider, shortened, validate } from "./BuiltInAiSection";

const analyze = {
  auto_short_jobs: true,
  auto_long_jobs: false,
  vocab_extraction: true,
  speaker_auto_labeling: false,
  auto_add_corrections_to_vocab: false,
  remote_consent: {},
};

function mount(
  config: Record<string, unknown>,
  configure?: (mock: MockBridge) => void,
): MockBridge {
  const mock = installMockBridge("main");
  let saved = config;
  mock.on("get_llm_settings", () => saved);
  mock.on("set_llm_settings", (args: Record<string, unknown>) => {
    saved = (args.request as { config: Record<string, unknown> }).config;
    return { provider_id: saved.kind };
  });
  mock.on("get_analyze_settings", analyze);
  mock.on("embedding_status", { auto_embed: true, dirty_segments_total: 1, model_version: "v1" });
  mock.on("has_llm_api_key", false);
  mock.on("list_models", [
    modelEntry(MODEL_IDS.llm, "Qwen3 4B Instruct (Q4_K_M)", 2_497_280_256, true),
  ]);
  configure?.(mock);
  render(
    <QueryClientProvider client={createQueryClient()}>
      <BuiltInAiSection />
    </QueryClientProvider>,
  );
  return mock;
}

function openAdvanced() {
  fireEvent.click(screen.getByText("Advanced"));
}

beforeEach(() => {
  document.body.innerHTML = "";
});

describe("BuiltInAiSection", () => {
  it("turning the language model off and on again leaves the built-in model", async () => {
    const mock = mount({
      kind: "gemini",
      model: "gemini-2.5-flash-lite",
      api_key_ref: "tolvanmere:llm:gemini",
    });
    const toggle = await screen.findByRole("switch", { name: "Summaries, translation and chat" });
    await waitFor(() => expect((toggle as HTMLInputElement).disabled).toBe(false));
    expect(toggle.getAttribute("aria-checked")).toBe("true");
    fireEvent.click(toggle);
    await waitFor(() => expect(toggle.getAttribute("aria-checked")).toBe("false"));
    fireEvent.click(toggle);
    await waitFor(() => expect(toggle.getAttribute("aria-checked")).toBe("true"));
    expect(
      mock.callsOf("set_llm_settings").map((a) => (a.request as { config: unknown }).config),
    ).toEqual([{ kind: "disabled" }, { kind: "bundled_qwen" }]);
  });

  it("reads as off while the built-in model is not downloaded, and says where to get it", async () => {
    mount({ kind: "bundled_qwen" }, (m) =>
      m.on("list_models", [
        modelEntry(MODEL_IDS.llm, "Qwen3 4B Instruct (Q4_K_M)", 2_497_280_256, false),
      ]),
    );
    const toggle = await screen.findByRole("switch", { name: "Summaries, translation and chat" });
    await screen.findByText(/isn't on this computer yet/);
    expect(toggle.getAttribute("aria-checked")).toBe("false");
    // Suggestions need the model too: stored as on, they do not read as on.
    const fixes = screen.getByRole("switch", { name: "Suggest fixes after transcription" });
    expect(fixes.getAttribute("aria-checked")).toBe("false");
  });

  it("refuses an Anthropic save without a model and stores no key", async () => {
    const mock = mount({ kind: "bundled_qwen" });
    openAdvanced();
    fireEvent.click(await screen.findByRole("radio", { name: "Use Claude (Anthropic API key)" }));
    fireEvent.change(screen.getByLabelText("API key"), { target: { value: "sk-ant" } });
    fireEvent.change(screen.getByLabelText("Model"), { target: { value: " " } });
    fireEvent.click(screen.getByText("Save changes"));
    expect((await screen.findByRole("alert")).textContent).toBe("Model name is required.");
    expect(mock.callsOf("set_llm_api_key")).toEqual([]);
    expect(mock.callsOf("set_llm_settings")).toEqual([]);
  });

  it("saves an OpenAI-compatible server with its key, then tests it", async () => {
    const mock = mount({ kind: "bundled_qwen" }, (m) =>
      m.on("test_llm_provider", {
        provider_id: "openai_compatible",
        model: "stand-in",
        latency_ms: 12,
      }),
    );
    openAdvanced();
    fireEvent.click(await screen.findByRole("radio", { name: /OpenAI-compatible|local server/ }));
    fireEvent.change(screen.getByLabelText("Base URL"), {
      target: { value: "http://127.0.0.1:9/v1" },
    });
    fireEvent.change(screen.getByLabelText("Model"), { target: { value: "stand-in" } });
    fireEvent.click(screen.getByLabelText("Send this key (off for local servers)"));
    fireEvent.change(screen.getByLabelText("API key"), { target: { value: "  sk-test  " } });
    fireEvent.click(screen.getByText("Save changes"));
    await screen.findByText("Saved");
    expect(mock.callsOf("set_llm_api_key")).toEqual([
      { request: { provider: "openai_compat", key: "sk-test" } },
    ]);
    expect(mock.callsOf("set_llm_settings")[0]).toEqual({
      request: {
        config: {
          kind: "openai_compatible",
          base_url: "http://127.0.0.1:9/v1",
          model: "stand-in",
          api_key_ref: "tolvanmere:llm:openai_compat",
        },
      },
    });
    await screen.findByText("Active: stand-in @ http://127.0.0.1:9/v1");
    fireEvent.click(screen.getByText("Test"));
    expect((await screen.findByRole("status")).textContent).toBe("✓ stand-in (12 ms)");
  });

  it("does not send a key for a server with 'Send this key' unticked", async () => {
    const mock = mount({
      kind: "openai_compatible",
      base_url: "http://127.0.0.1:11434/v1",
      model: "llama3.1:8b",
      api_key_ref: null,
    });
    openAdvanced();
    fireEvent.change(await screen.findByLabelText("API key"), { target: { value: "sk-x" } });
    fireEvent.click(screen.getByText("Save changes"));
    await screen.findByText("Saved");
    expect(mock.callsOf("set_llm_api_key")).toEqual([]);
  });
});

describe("BuiltInAiSection: test results and the index", () => {
  it("shows a failed test shortened, with the whole message as its tooltip", async () => {
    const message = `authentication failed: 401 Unauthorized: ${"x".repeat(80)}`;
    mount(
      { kind: "anthropic", model: "claude-haiku-4-5", api_key_ref: "tolvanmere:llm:anthropic" },
      (m) => m.fail("test_llm_provider", message),
    );
    openAdvanced();
    fireEvent.click(await screen.findByText("Test"));
    const status = await screen.findByRole("status");
    expect(status.textContent).toBe(`✗ ${message.slice(0, 49)}…`);
    expect(status.getAttribute("title")).toBe(message);
  });

  it("shows the pending index count in the singular", async () => {
    mount({ kind: "bundled_qwen" });
    openAdvanced();
    await screen.findByText("1 segment pending");
  });

  it("says why the index waits without its model, and a failed re-index offers a report", async () => {
    mount({ kind: "bundled_qwen" }, (m) => {
      m.on("embedding_status", {
        auto_embed: true,
        dirty_segments_total: 3,
        model_version: "bge-m3.int8.v1",
        model_ready: false,
      });
      m.fail("retro_index_all", "download bge-m3-int8: could not connect");
    });
    openAdvanced();
    expect((await screen.findByTestId("search-index-waiting")).textContent).toMatch(
      /^Search is not set up yet: its model is not on this computer/,
    );
    expect(screen.getByTestId("embedding-model-version").textContent).toBe("Model bge-m3.int8.v1");
    fireEvent.click(screen.getByRole("button", { name: "Re-index library" }));
    const line = await screen.findByText(
      /^Re-index failed: download bge-m3-int8: could not connect/,
    );
    expect(line.querySelector("button")?.textContent).toBe("Report this");
  });

  it("says nothing about a missing model while nothing waits", async () => {
    mount({ kind: "bundled_qwen" }, (m) =>
      m.on("embedding_status", {
        auto_embed: true,
        dirty_segments_total: 0,
        model_version: "v1",
        model_ready: false,
      }),
    );
    openAdvanced();
    await screen.findByText("Up to date");
    expect(screen.queryByTestId("search-index-waiting")).toBeNull();
  });

  it("shows a configuration that cannot be loaded", async () => {
    mount({ kind: "bundled_qwen" }, (m) => m.fail("get_llm_settings", "settings unreadable"));
    openAdvanced();
    await screen.findByText("Couldn't load AI settings: settings unreadable");
  });
});

describe("provider form rules", () => {
  it("validates each kind", () => {
    expect(validate({ kind: "local_gguf", path: "" })).toBe("Pick a GGUF model file.");
    expect(validate({ kind: "openai_compatible", base_url: "", model: "m" })).toBe(
      "Base URL is required.",
    );
    expect(validate({ kind: "gemini", model: "" })).toBe("Model name is required.");
    expect(validate({ kind: "bundled_qwen" })).toBeNull();
  });

  it("describes the saved provider and shortens long failures", () => {
    expect(describeProvider({ kind: "local_gguf", template: "gemma" })).toBe("local GGUF (gemma)");
    expect(describeProvider({ kind: "anthropic", model: "claude-haiku-4-5" })).toBe(
      "Anthropic claude-haiku-4-5",
    );
    const long = "y".repeat(120);
    expect(shortened(long)).toBe(`${"y".repeat(49)}…`);
    expect(Array.from(shortened(long))).toHaveLength(50);
  });
});
