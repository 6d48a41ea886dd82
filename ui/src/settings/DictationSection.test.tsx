import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { beforeEach, describe, expect, it } from "vitest";
import { createQueryClient } from "../lib/queryClient";
import { preferenceStore } from "../prefs/store";
import { installMockBridge, type MockBridge } from "../test/mockBridge";
import DictationSection from "./DictationSection";

function mount(configure?: (mock: MockBridge) => void): MockBridge {
  const mock = installMockBridge("main");
  mock.on("get_dictation_hotkey_status", {
    registered: true,
    shortcut_label: "Ctrl+Shift+Space",
    error: null,
  });
  mock.on("set_dictation_prewarm", null);
  configure?.(mock);
  render(
    <QueryClientProvider client={createQueryClient()}>
      <DictationSection />
    </QueryClientProvider>,
  );
  return mock;
}

describe("DictationSection", () => {
  beforeEach(() => {
    document.body.innerHTML = "";
    localStorage.clear();
    preferenceStore.getState().setDictationMode("tap");
    preferenceStore.getState().setDictationPasteMode("clipboard_only");
    preferenceStore.getState().setDictationSilenceMs(1500);
  });

  it("saves mode, delivery and silence, and push-to-talk keeps the silence value", async () => {
    mount();
    expect(screen.getByText("Press once, then pause to finish.")).toBeTruthy();
    fireEvent.change(screen.getByRole("slider", { name: "Silence threshold" }), {
      target: { value: "2300" },
    });
    expect(screen.getByText("2.3 s")).toBeTruthy();
    fireEvent.change(screen.getByRole("combobox", { name: "Delivery" }), {
      target: { value: "auto_paste" },
    });
    fireEvent.change(screen.getByRole("combobox", { name: "Mode" }), {
      target: { value: "push_to_talk" },
    });
    await waitFor(() =>
      expect(screen.queryByRole("slider", { name: "Silence threshold" })).toBeNull(),
    );
    expect(screen.getByText("Hold the shortcut while you talk.")).toBeTruthy();
    const prefs = preferenceStore.getState();
    expect([prefs.dictationMode, prefs.dictationPasteMode, prefs.dictationSilenceMs]).toEqual([
      "push_to_talk",
      "auto_paste",
      2300,
    ]);
    expect(localStorage.getItem("tolvanmere.dictationMode")).toBe("push_to_talk");
  });

  it("shows why the shortcut is unavailable", async () => {
    mount((mock) =>
      mock.on("get_dictation_hotkey_status", {
        registered: false,
        shortcut_label: "Ctrl+Shift+Space",
        error: "system-wide shortcuts are not available in this session",
      }),
    );
    expect(
      await screen.findByText(
        /The dictation shortcut is unavailable: system-wide shortcuts are not available/,
      ),
    ).toBeTruthy();
  });

  it("a failed pre-load keeps the switch on and shows the error", async () => {
    const mock = mount((m) =>
      m.on("set_dictation_prewarm", () => {
        throw new Error("ggml-base not downloaded");
      }),
    );
    const toggle = screen.getByRole("switch", { name: "Pre-load the speech model at app start" });
    fireEvent.click(toggle);
    expect(await screen.findByText(/ggml-base not downloaded/)).toBeTruthy();
    expect(preferenceStore.getState().dictationPreWarm).toBe(true);
    expect(mock.callsOf("set_dictation_prewarm")).toEqual([{ enabled: true }]);
  });
});
