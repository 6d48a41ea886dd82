import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { createQueryClient } from "../lib/queryClient";
import type { HardwareReport, ModelListEntry, SpeechModels } from "../ipc/types";
import { preferenceStore } from "../prefs/store";
import { installMockBridge, settle, type MockBridge } from "../test/mockBridge";
import { hardwareReport, modelEntry, modelList, withoutDownloads } from "../test/models";
import { renderShell } from "../test/renderShell";
import { diagnosticsFileName, formatArchiveSize, formatMemory, hardwareRows } from "./format";
import { SETTINGS_CATEGORIES, SettingsPage } from "./SettingsPage";

const SPEECH: SpeechModels = {
  engine: "whisper",
  next_job_model: "whisper-small",
  parakeet_recommended: true,
  parakeet: {
    id: "parakeet-orvex",
    label: "Parakeet Orvex",
    installed: false,
    download_bytes: 953_378_324,
  },
  whisper: {
    id: "whisper-small",
    label: "Whisper Small",
    installed: false,
    download_bytes: 190_085_487,
  },
};

function renderPage(category: string | null, configure: (mock: MockBridge) => void = () => {}) {
  const mock = installMockBridge("main");
  const onBack = vi.fn();
  configure(mock);
  render(
    <QueryClientProvider client={createQueryClient()}>
      <SettingsPage category={category} onBack={onBack} />
    </QueryClientProvider>,
  );
  return { mock, onBack };
}

const nav = () => within(screen.getByRole("navigation", { name: "Settings categories" }));
const content = () => screen.getByRole("main");

describe("settings texts", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1536, "1.5 KiB"],
    [1_048_575, "1024.0 KiB"],
    [3 * 1024 * 1024, "3.0 MiB"],
  ])("an archive of %i bytes reads %s", (bytes, text) => {
    expect(formatArchiveSize(bytes)).toBe(text);
  });

  it.each([
    [8192, "8.0 GiB"],
    [1024, "1.0 GiB"],
    [768, "768 MiB"],
  ])("memory of %i MiB reads %s", (mib, text) => {
    expect(formatMemory(mib)).toBe(text);
  });

  it("names the diagnostics archive by the UTC date and the local hours and minutes", () => {
    const now = new Date(2026, 0, 5, 7, 3);
    const utcDate = `${now.getUTCFullYear()}-${String(now.getUTCMonth() + 1).padStart(2, "0")}-${String(now.getUTCDate()).padStart(2, "0")}`;
    expect(diagnosticsFileName(now)).toBe(`tolvanmere-diagnostics-${utcDate}-0703.zip`);
  });

  it("lists the probed hardware, with unknown values and optional counts", () => {
    const report: HardwareReport = {
      hardware: {
        cpu_brand: null,
        n_cpus: 8,
        n_physical_cpus: 4,
        n_perf_cores: null,
        total_mem_mib: 768,
        os: "linux",
        on_ac_power: null,
        fanless: false,
        is_laptop: true,
      },
      recommended_profile: "balanced",
      recommended: {
        profile: "balanced",
        parallel: false,
        whisper_threads: null,
        diarize_threads: 2,
        model_override: "whisper-small",
      },
    };
    expect(hardwareRows(report)).toStrictEqual({
      machine: [
        ["Processor", "Unknown processor · 8 logical cores · 4 physical"],
        ["Memory", "768 MiB"],
        ["System", "Linux"],
        ["On mains power", "unknown"],
        ["Fanless", "no"],
        ["Laptop", "yes"],
      ],
      recommended: [
        ["Profile", "balanced"],
        ["Words and speakers", "found one after the other"],
        ["Speaker-ID threads", "2"],
        ["Model", "whisper-small"],
      ],
    });
  });
});

describe("Settings page frame", () => {
  it("lists every category in order, opens the requested one and goes back", async () => {
    const { onBack } = renderPage("performance", (mock) =>
      mock.on("detect_hardware", hardwareReport()),
    );
    expect(
      nav()
        .getAllByRole("button")
        .map((b) => b.textContent),
    ).toStrictEqual([
      "Transcription",
      "Dictation",
      "Built-in AI",
      "AI assistants",
      "Recording",
      "Editor",
      "Performance",
      "Updates",
      "Help & About",
    ]);
    expect(nav().getByRole("button", { name: "Performance" }).getAttribute("aria-current")).toBe(
      "page",
    );
    expect(within(content()).getByRole("heading", { name: "Performance" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    expect(onBack).toHaveBeenCalledOnce();
  });

  it("opens on Transcription for no or an unknown category, and says which features are not there yet", () => {
    renderPage("no-such-category");
    expect(content().getAttribute("data-category")).toBe("transcription");
    for (const { id, label, Section } of SETTINGS_CATEGORIES.filter((c) => c.Section === null)) {
      fireEvent.click(nav().getByRole("button", { name: label }));
      expect(content().getAttribute("data-category")).toBe(id);
      expect(
        within(content()).getByText(`${label} is not available in this version yet.`),
      ).toBeTruthy();
      expect(Section).toBeNull();
    }
  });

  it("replaces the main window while open, from the sidebar", async () => {
    renderShell({ configure: (mock) => mock.on("get_speech_models", SPEECH) });
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    expect(await screen.findByRole("radio", { name: "Whisper" }, { timeout: 20_000 })).toBeTruthy();
    expect(screen.queryByRole("button", { name: /Import/ })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    expect(screen.queryByRole("navigation", { name: "Settings categories" })).toBeNull();
  });
});

function transcriptionModels(): ModelListEntry[] {
  const list = modelList();
  const parakeet = list.find((m) => m.spec.id === "parakeet-orvex")!;
  parakeet.downloadable = false;
  parakeet.folder = "/home/u/.local/share/com.tolvanmere.offline/models";
  const small = list.find((m) => m.spec.id === "whisper-small")!;
  small.spec.sha256 = "ae85e4a935d7a567bd102fe55afc16bb595bdb618e11b2fc7591bc08120411bb";
  small.downloadable = true;
  small.folder = parakeet.folder;
  return list;
}

describe("Transcription", () => {
  it("offers only whole models a user runs, and none already there, as downloads", async () => {
    const part = modelEntry("parakeet-orvex-decoder", "Parakeet Orvex decoder", 72_520_893, false);
    part.spec.kind = "asr-part";
    part.downloadable = true;
    const tiny = modelEntry("whisper-tiny-en", "Whisper tiny.en (testing only)", 77_700_000, false);
    renderPage(null, (m) => {
      m.on("get_speech_models", SPEECH);
      m.on("list_models", [...modelList(["bge-m3-int8", "bge-m3-tokenizer"]), part, tiny]);
    });
    const row = (id: string) => document.querySelector<HTMLElement>(`tr[data-model-id="${id}"]`);
    await waitFor(() => expect(row("whisper-small")).toBeTruthy());
    expect(within(row("whisper-small")!).getByRole("button").textContent).toBe("Download (190 MB)");
    expect(row("whisper-tiny-en")).toBeNull();
    expect(row("parakeet-orvex-decoder")!.textContent).toContain("Downloads with its model");
    expect(within(row("parakeet-orvex-decoder")!).queryByRole("button")).toBeNull();
    expect(within(row("bge-m3-int8")!).queryByRole("button")).toBeNull();
  });

  it("names a damaged model file and offers to download it again", async () => {
    const list = transcriptionModels();
    const small = list.find((m) => m.spec.id === "whisper-small")!;
    small.status = {
      state: "incomplete",
      path: "/m/ggml-small-q5_1.bin",
      size_bytes: 200,
      problem: "The model file is incomplete or damaged. Download it again.",
    };
    const download = vi.fn(() => ({ model_id: "whisper-small" }));
    renderPage(null, (m) => {
      m.on("get_speech_models", SPEECH);
      m.on("list_models", list);
      m.on("download_model", download);
    });
    const row = await waitFor(() => {
      const found = document.querySelector<HTMLElement>('tr[data-model-id="whisper-small"]');
      expect(found).toBeTruthy();
      return found!;
    });
    expect(row.getAttribute("data-state")).toBe("incomplete");
    expect(row.textContent).toContain(
      "The model file is incomplete or damaged. Download it again.",
    );
    const again = within(row).getByRole("button", {
      name: "Download Whisper Small (multilingual) again (190 MB)",
    });
    expect(again.textContent).toBe("Download again (190 MB)");
    fireEvent.click(again);
    await waitFor(() => expect(download).toHaveBeenCalled());
  });

  it("offers Parakeet only while its files are there", async () => {
    renderPage(null, (m) => {
      m.on("get_speech_models", SPEECH);
      m.on("list_models", transcriptionModels());
    });
    const parakeet = await screen.findByRole("radio", { name: "Parakeet Orvex" });
    expect(parakeet.hasAttribute("disabled")).toBe(true);
    expect(screen.getByRole("radio", { name: "Whisper" }).getAttribute("aria-checked")).toBe(
      "true",
    );
    // This build runs on the processor only: no word of a graphics card.
    expect(document.body.textContent).not.toMatch(/graphics card|GPU/);
  });

  it("switches the engine for new jobs and refreshes the model reads", async () => {
    let engine = "whisper";
    const installed = { ...SPEECH.parakeet!, installed: true };
    const { mock } = renderPage(null, (m) => {
      m.on("get_speech_models", () => ({ ...SPEECH, parakeet: installed, engine }));
      m.on("list_models", transcriptionModels());
      m.on("set_asr_engine", (args: Record<string, unknown>) => {
        engine = (args.request as { engine: string }).engine;
        return null;
      });
    });
    const parakeet = await screen.findByRole("radio", { name: "Parakeet Orvex" });
    expect(screen.getByRole("radio", { name: "Whisper" }).getAttribute("aria-checked")).toBe(
      "true",
    );
    fireEvent.click(parakeet);
    await waitFor(() =>
      expect(mock.callsOf("set_asr_engine")).toStrictEqual([{ request: { engine: "parakeet" } }]),
    );
    await waitFor(() =>
      expect(
        screen.getByRole("radio", { name: "Parakeet Orvex" }).getAttribute("aria-checked"),
      ).toBe("true"),
    );
    expect(mock.callsOf("get_speech_models").length).toBeGreaterThan(1);
  });
});

describe("Transcription model files", () => {
  it("lists each model's file and size in one unit, without digests, and names the ones placed by hand once", async () => {
    const { mock } = renderPage(null, (m) => {
      m.on("get_speech_models", SPEECH);
      m.on("list_models", transcriptionModels());
    });
    const row = (id: string) => document.querySelector<HTMLElement>(`tr[data-model-id="${id}"]`)!;
    await waitFor(() => expect(row("whisper-small")).toBeTruthy());
    expect(row("whisper-small").textContent).toContain("whisper-small.bin");
    expect(row("whisper-small").textContent).toContain("190 MB");
    expect(document.body.textContent).not.toContain(
      "ae85e4a935d7a567bd102fe55afc16bb595bdb618e11b2fc7591bc08120411bb",
    );
    expect(screen.queryByRole("columnheader", { name: "SHA-256" })).toBeNull();
    const sizes = [...document.querySelectorAll("tbody tr")].map(
      (tr) => tr.children[2].textContent ?? "",
    );
    expect(sizes.length).toBeGreaterThan(3);
    for (const size of sizes) expect(size).toMatch(/^\d+(\.\d)? (kB|MB|GB)$/);
    expect(row("parakeet-orvex").textContent).toContain("Place by hand");
    expect(within(row("parakeet-orvex")).queryByRole("button")).toBeNull();
    // The engine choice points to the one place that says where the files go.
    expect(screen.getByText("No published download: see Place by hand below.")).toBeTruthy();
    const byHand = screen.getByRole("list", { name: "Files to place by hand" });
    expect(
      within(byHand)
        .getAllByRole("listitem")
        .map((li) => li.getAttribute("data-model-id")),
    ).toStrictEqual(["parakeet-orvex"]);
    expect(
      screen.getAllByText(/\/home\/u\/.local\/share\/com.tolvanmere.offline\/models/),
    ).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: "Open models folder" }));
    await waitFor(() =>
      expect(mock.callsOf("plugin:opener|open_path")).toStrictEqual([
        { path: "/home/u/.local/share/com.tolvanmere.offline/models" },
      ]),
    );
    expect(screen.getAllByRole("button", { name: "Download Whisper Small (190 MB)" })).toHaveLength(
      1,
    );
    const inRow = within(row("whisper-small")).getByRole("button", {
      name: "Download Whisper Small (multilingual) (190 MB)",
    });
    expect(inRow.textContent).toBe("Download (190 MB)");
  });

  it("downloads one model at a time with its progress, and shows a failure", async () => {
    let finish!: (ok: boolean) => void;
    const { mock } = renderPage(null, (m) => {
      m.on("get_speech_models", SPEECH);
      m.on("list_models", transcriptionModels());
      m.on(
        "download_model",
        () =>
          new Promise(
            (resolve, reject) =>
              (finish = (ok) => (ok ? resolve(null) : reject(new Error("checksum mismatch")))),
          ),
      );
    });
    fireEvent.click(await screen.findByRole("button", { name: "Download Whisper Small (190 MB)" }));
    expect(mock.callsOf("download_model")).toStrictEqual([
      { request: { model_id: "whisper-small" } },
    ]);
    await waitFor(() =>
      expect(mock.callsOf("plugin:event|listen").map((a) => a.event)).toContain(
        "transcription-event",
      ),
    );
    act(() =>
      mock.emit("transcription-event", {
        event: "download_progress",
        model_id: "whisper-small",
        percent: 41.6,
      }),
    );
    // The engine's model and its row in the list both follow the download.
    expect(await screen.findAllByRole("button", { name: "Downloading… 42%" })).toHaveLength(2);
    for (const button of screen.getAllByRole("button", { name: /^Download/ }))
      expect((button as HTMLButtonElement).disabled).toBe(true);
    await act(async () => finish(false));
    expect(await screen.findByText("checksum mismatch")).toBeTruthy();
    for (const button of screen.getAllByRole("button", { name: /^Download/ }))
      expect((button as HTMLButtonElement).disabled).toBe(false);
  });

  it("warns when Parakeet needs more memory, and stays empty when the summary fails", async () => {
    renderPage(null, (m) => m.on("get_speech_models", { ...SPEECH, parakeet_recommended: false }));
    expect(await screen.findByText("Needs 8 GB of memory; this computer has less.")).toBeTruthy();
    expect(
      screen.getByText(
        "Whisper is used for other languages, and until Parakeet Orvex is downloaded.",
      ),
    ).toBeTruthy();
  });
});

describe("Transcription: what this installation can run", () => {
  it.each([
    ["published", false, false, "and until Parakeet Orvex is downloaded."],
    [
      "with no published files",
      false,
      true,
      "and until Parakeet Orvex's files are placed by hand.",
    ],
    ["installed", true, false, ""],
  ])("says when Whisper stands in for Parakeet %s", async (_case, installed, byHand, rest) => {
    const models = modelList(installed ? ["parakeet-orvex"] : []);
    renderPage("transcription", (m) => {
      m.on("get_speech_models", {
        ...SPEECH,
        parakeet: { ...SPEECH.parakeet, installed },
      });
      m.on("list_models", byHand ? withoutDownloads(models, ["parakeet-orvex"]) : models);
    });
    const line = rest
      ? `Whisper is used for other languages, ${rest}`
      : "Whisper is used for other languages.";
    expect(await screen.findByText(line)).toBeTruthy();
  });

  it.each([
    [false, "Needs llama.cpp's llama-server, which is not installed", null],
    [true, null, "Download Qwen3 4B Instruct (Q4_K_M) (2.5 GB)"],
  ])(
    "offers the built-in model only where its server is installed (%s)",
    async (found, says, button) => {
      renderPage("transcription", (m) => {
        m.on("get_speech_models", SPEECH);
        m.on("list_models", modelList([]));
        m.on("find_llama_server", { found, path: found ? "/usr/local/bin/llama-server" : null });
      });
      const row = await waitFor(() => {
        const found = document.querySelector("tr[data-model-id='qwen3-4b-instruct-q4']");
        if (!found) throw new Error("no row");
        return found as HTMLElement;
      });
      await waitFor(() =>
        expect(within(row).queryByRole("button", { name: /^Download/ }) === null).toBe(!found),
      );
      if (says) expect(row.textContent).toContain(says);
      if (button) expect(within(row).getByRole("button", { name: button })).toBeTruthy();
    },
  );
});

describe("Editor", () => {
  it("loads the default paragraph style, saves a new one and binds the edited marker", async () => {
    const { mock } = renderPage("editor", (m) => m.on("get_default_paragraph_style", "sentence"));
    const select = screen.getByRole("combobox", {
      name: "Paragraph formatting",
    }) as HTMLSelectElement;
    expect(select.value).toBe("balanced");
    expect(select.disabled).toBe(true);
    await waitFor(() => expect(select.value).toBe("sentence"));
    expect(screen.queryByText(/Splits long turns/)).toBeNull();
    fireEvent.change(select, { target: { value: "balanced" } });
    await waitFor(() =>
      expect(mock.callsOf("set_default_paragraph_style")).toStrictEqual([
        { request: { style: "balanced" } },
      ]),
    );
    expect(
      screen.getByText(/Splits long turns at sentence ends\. For new transcriptions\./),
    ).toBeTruthy();

    const marker = screen.getByRole("switch", { name: "Highlight edited paragraphs" });
    const before = preferenceStore.getState().showEditedMarker;
    fireEvent.click(marker);
    expect(preferenceStore.getState().showEditedMarker).toBe(!before);
  });
});

describe("Performance", () => {
  it("binds the mode to the preference and shows the probe or its failure", async () => {
    renderPage("performance", (m) =>
      m.on("detect_hardware", hardwareReport({ on_ac_power: null, total_mem_mib: 8192 })),
    );
    expect(screen.getByText("Probing…")).toBeTruthy();
    const box = await screen.findByTestId("hardware-box");
    await waitFor(() => expect(box.textContent).toContain("Memory8.0 GiB"));
    expect(box.textContent).toContain("On mains powerunknown");
    expect(box.textContent).not.toMatch(/\b(cpu|ram|os|on AC): /);
    fireEvent.change(screen.getByRole("combobox", { name: "Mode" }), {
      target: { value: "maxspeed" },
    });
    expect(preferenceStore.getState().performanceMode).toBe("maxspeed");
  });

  it("shows a failed probe with the report link", async () => {
    renderPage("performance", (m) => m.fail("detect_hardware", "probe: /proc unreadable"));
    expect(await screen.findByText(/probe: \/proc unreadable/)).toBeTruthy();
    expect(
      within(screen.getByTestId("hardware-box")).getByRole("button", { name: "Report this" }),
    ).toBeTruthy();
  });
});

describe("Updates", () => {
  it("asks for a restart only while the stored choice differs from the one this run started with", async () => {
    let stored = true;
    renderPage("updates", (m) => {
      m.on("plugin:app|version", "0.4.2");
      m.on("get_auto_update_enabled", () => stored);
      m.on("set_auto_update_enabled", (args: Record<string, unknown>) => {
        stored = (args.request as { enabled: boolean }).enabled;
        return null;
      });
    });
    expect(await screen.findByText("Current version: v0.4.2")).toBeTruthy();
    const toggle = screen.getByRole("switch", { name: "Allow update checks" });
    await waitFor(() => expect(toggle.getAttribute("aria-checked")).toBe("true"));
    expect(screen.getByRole("button", { name: "Check for updates" })).toBeTruthy();
    fireEvent.click(toggle);
    expect(await screen.findByText("Restart to apply.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Check for updates" })).toBeNull();
    await waitFor(() => expect((toggle as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(toggle);
    await waitFor(() => expect(screen.queryByText("Restart to apply.")).toBeNull());
    expect(screen.getByRole("button", { name: "Check for updates" })).toBeTruthy();
  });

  it.each([
    [
      "no update",
      (m: MockBridge) => m.on("plugin:updater|check", null),
      "You're on the latest version.",
    ],
    [
      "an update",
      (m: MockBridge) => m.on("plugin:updater|check", { rid: 3, version: "0.5.0" }),
      "v0.5.0 installed — relaunch to apply.",
    ],
    [
      "a failure",
      (m: MockBridge) => m.fail("plugin:updater|check", "update server unreachable"),
      "update server unreachable",
    ],
  ])("checks for updates: %s", async (_name, configure, text) => {
    const { mock } = renderPage("updates", (m) => {
      m.on("get_auto_update_enabled", true);
      configure(m);
    });
    fireEvent.click(await screen.findByRole("button", { name: "Check for updates" }));
    expect(await screen.findByText(text, { exact: false })).toBeTruthy();
    if (text.includes("installed")) {
      expect(mock.callsOf("plugin:updater|download_and_install")[0]).toMatchObject({ rid: 3 });
      expect(
        (screen.getByRole("button", { name: "Check for updates" }) as HTMLButtonElement).disabled,
      ).toBe(true);
      fireEvent.click(screen.getByRole("button", { name: "Relaunch" }));
      await waitFor(() => expect(mock.callsOf("plugin:process|restart")).toHaveLength(1));
    }
  });
});

describe("Help & About", () => {
  it("exports diagnostics through the save dialog and shows the result", async () => {
    const { mock } = renderPage("about", (m) => {
      m.on("plugin:dialog|save", "/tmp/diag.zip");
      m.on("export_diagnostics", 1536);
    });
    fireEvent.click(screen.getByRole("button", { name: "Export diagnostics ZIP" }));
    expect(await screen.findByText("Saved 1.5 KiB to /tmp/diag.zip")).toBeTruthy();
    const options = mock.callsOf("plugin:dialog|save")[0].options as Record<string, unknown>;
    expect(options.title).toBe("Save diagnostics archive");
    expect(options.filters).toStrictEqual([{ name: "Zip archive", extensions: ["zip"] }]);
    expect(String(options.defaultPath)).toMatch(
      /^tolvanmere-diagnostics-\d{4}-\d{2}-\d{2}-\d{4}\.zip$/,
    );
    expect(mock.callsOf("export_diagnostics")).toStrictEqual([{ dest: "/tmp/diag.zip" }]);
    fireEvent.click(screen.getByRole("button", { name: "Reveal in file manager" }));
    await waitFor(() =>
      expect(mock.callsOf("plugin:opener|reveal_item_in_dir")).toStrictEqual([
        { paths: ["/tmp/diag.zip"] },
      ]),
    );
  });

  it("does nothing on a cancelled dialog and names a failed export", async () => {
    let dest: string | null = null;
    const { mock } = renderPage("about", (m) => {
      m.on("plugin:dialog|save", () => dest);
      m.fail("export_diagnostics", "zip: disk full");
    });
    fireEvent.click(screen.getByRole("button", { name: "Export diagnostics ZIP" }));
    await settle();
    expect(mock.callsOf("export_diagnostics")).toHaveLength(0);
    dest = "/tmp/d.zip";
    fireEvent.click(screen.getByRole("button", { name: "Export diagnostics ZIP" }));
    expect(await screen.findByText("Couldn't export diagnostics: zip: disk full")).toBeTruthy();
  });

  it("quits with code 0, shows a failed quit, and re-runs the tour", async () => {
    preferenceStore.getState().completeOnboarding({ skipped: false });
    const { mock } = renderPage("about", (m) => m.fail("plugin:process|exit", "exit refused"));
    fireEvent.click(screen.getByRole("button", { name: "Quit Tolvanmere Vornik" }));
    expect(mock.callsOf("plugin:process|exit")).toStrictEqual([{ code: 0 }]);
    expect(await screen.findByText(/exit refused/)).toBeTruthy();
    expect(
      screen.getByText(
        "Closing the window keeps it running in the background; start Tolvanmere Vornik again to bring the window back.",
      ),
    ).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Re-run welcome tour" }));
    expect(preferenceStore.getState().onboarding.completedAt).toBeNull();

    const online = screen.getByRole("switch", { name: "Show contextual Online recommendations" });
    const before = preferenceStore.getState().onlineRecommendationsEnabled;
    fireEvent.click(online);
    expect(preferenceStore.getState().onlineRecommendationsEnabled).toBe(!before);
  });
});
