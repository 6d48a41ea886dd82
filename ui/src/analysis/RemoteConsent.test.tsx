import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { afterEach, describe, expect, it } from "vitest";
import { createQueryClient } from "../lib/queryClient";
import { installMockBridge, settle } from "../test/mockBridge";
import { remoteHost } from "../settings/BuiltInAiSection";
import { useAiProducts } from "./AiProducts";
import { forgetRemoteConsent } from "./RemoteConsent";

afterEach(() => {
  cleanup();
  forgetRemoteConsent();
});

function Host() {
  const ai = useAiProducts({ jobId: "job", detail: null, reload: () => {}, onJump: () => {} });
  return (
    <>
      <button type="button" onClick={ai.menu.summarize}>
        Summarize
      </button>
      {ai.consentDialog}
    </>
  );
}

function renderHost(provider: string, consent: Record<string, boolean> = {}) {
  const mock = installMockBridge("main");
  mock.on("get_active_llm_provider_id", provider);
  mock.on("get_analyze_settings", { remote_consent: consent });
  mock.on("summarize_job", { summary: "s", generated_at_ms: 1, elapsed_ms: 1 });
  mock.on("set_remote_consent", null);
  render(
    <QueryClientProvider client={createQueryClient()}>
      <Host />
    </QueryClientProvider>,
  );
  return mock;
}

const QUESTION = "Send transcript to the OpenAI-compatible endpoint?";

describe("asking before transcript text leaves this computer", () => {
  it.each<{ provider: string; consent: Record<string, boolean>; asked: boolean }>([
    { provider: "local_llama", consent: {}, asked: false },
    { provider: "openai_compatible", consent: {}, asked: true },
    { provider: "openai_compatible", consent: { openai_compatible: true }, asked: false },
    { provider: "gemini", consent: { openai_compatible: true }, asked: true },
  ])(
    "$provider with stored consent $consent: asked $asked",
    async ({ provider, consent, asked }) => {
      const mock = renderHost(provider, consent);
      await settle();
      fireEvent.click(screen.getByRole("button", { name: "Summarize" }));
      await settle();
      expect(screen.queryByRole("dialog") !== null).toBe(asked);
      expect(mock.callsOf("summarize_job")).toHaveLength(asked ? 0 : 1);
    },
  );

  it("sends nothing when declined, asks again, and once agreed asks no more for that provider", async () => {
    const mock = renderHost("openai_compatible");
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Summarize" }));
    expect(await screen.findByText(QUESTION)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await settle();
    expect(mock.callsOf("summarize_job")).toHaveLength(0);

    fireEvent.click(screen.getByRole("button", { name: "Summarize" }));
    expect(await screen.findByText(QUESTION)).toBeTruthy();
    fireEvent.click(screen.getByRole("checkbox"));
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));
    await settle();
    expect(mock.callsOf("summarize_job")).toEqual([{ request: { job_id: "job" } }]);
    expect(mock.callsOf("set_remote_consent")).toEqual([
      { request: { provider_id: "openai_compatible", granted: true } },
    ]);

    fireEvent.click(screen.getByRole("button", { name: "Summarize" }));
    await settle();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(mock.callsOf("summarize_job")).toHaveLength(2);
  });
});

describe("the server address shown in Settings", () => {
  it.each([
    ["http://127.0.0.1:11434/v1", null],
    ["http://localhost:1234/v1", null],
    ["http://[::1]:8080/v1", null],
    ["https://api.openai.com/v1", "api.openai.com"],
    ["http://192.168.1.20:11434/v1", "192.168.1.20"],
    ["not a url", null],
  ])("%s is off this computer at %s", (url, host) => {
    expect(remoteHost(url)).toBe(host);
  });
});
