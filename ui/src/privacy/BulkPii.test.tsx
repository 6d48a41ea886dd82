// Find personal data for a selection of the library, and the banner of runs over many projects.
import { afterEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { jobRow } from "../test/jobs";
import { modelEntry, MIB } from "../test/models";
import { settle } from "../test/mockBridge";
import { renderShell } from "../test/renderShell";
import { bulkOutcome } from "./BulkPii";

const READY = [
  modelEntry("eu-pii-ner", "Personal-data detector (XLM-R, int8)", 278_736_360, true),
  modelEntry("eu-pii-tokenizer", "Personal-data detector tokenizer", 16_781_584, true),
];

const shownRow = (id: string) => document.querySelector<HTMLElement>(`[data-job-id="${id}"]`)!;

async function selectionMenu(ids: string[]) {
  await waitFor(() => expect(shownRow(ids[0])).toBeTruthy());
  for (const id of ids) fireEvent.click(within(shownRow(id)).getByRole("checkbox"));
  fireEvent.keyDown(screen.getByRole("button", { name: "Actions" }), { key: "Enter" });
  return screen.findByRole("menu");
}

afterEach(cleanup);

describe("the outcome of a bulk run", () => {
  it.each([
    {
      reply: {
        total_created: 1,
        results: [{ job_id: "a", created: 1, coded_entities: 1 }],
        errors: [],
      },
      banner: "1 new code in 1 file. Open each file to review, then export.",
      toast: null,
    },
    {
      reply: {
        total_created: 5,
        results: [{ job_id: "a", created: 5, coded_entities: 2 }],
        errors: [
          { id: "b", text: "no segments", code: "internal" },
          { id: "c", text: "save pii rows: write: No space left on device", code: "disk_full" },
          { id: "d", text: "gone", code: "not_found" },
          { id: "e", text: "late", code: "internal" },
        ],
      },
      banner: "5 new codes in 5 files. 4 failed. Open each file to review, then export.",
      toast:
        "Find personal data: 4 project(s) failed: b: no segments; c: The disk is full; d: gone",
    },
  ])("reads “$banner”", ({ reply, banner, toast }) => {
    expect(bulkOutcome(reply)).toEqual({ banner, toast });
  });
});

describe("Find personal data in the library", () => {
  it("runs over the selected projects, shows the outcome and the failures", async () => {
    const mock = renderShell({
      jobs: [
        jobRow("a", { name: "Talk A" }),
        jobRow("b", { name: "Talk B", redaction_scanned_at: 5 }),
      ],
      configure: (m) => {
        m.on("list_models", READY);
        m.on("bulk_run_pii_detection", {
          total_created: 3,
          results: [{ job_id: "a", created: 3, coded_entities: 1 }],
          errors: [{ id: "b", text: "pii detection: no segments", code: "internal" }],
        });
      },
    });
    await selectionMenu(["a", "b"]);
    const item = screen.getByRole("menuitem", { name: "Find personal data" });
    expect(item.getAttribute("title")).toBe("Names, organisations, places and numbers");
    fireEvent.click(item);
    await waitFor(() =>
      expect(mock.callsOf("bulk_run_pii_detection")).toEqual([
        { request: { job_ids: ["a", "b"] } },
      ]),
    );
    await settle();
    expect(document.querySelector("[data-pii-bulk-result]")?.textContent).toContain(
      "3 new codes in 2 files. 1 failed. Open each file to review, then export.",
    );
    expect(screen.getByRole("alert").textContent).toContain(
      "Find personal data: 1 project(s) failed: b: pii detection: no segments",
    );
    fireEvent.click(
      within(document.querySelector<HTMLElement>("[data-pii-bulk-result]")!).getByRole("button", {
        name: "Dismiss",
      }),
    );
    expect(document.querySelector("[data-pii-bulk-result]")).toBeNull();
  });

  it("offers the detector first, and names a second scan when every project had one", async () => {
    const mock = renderShell({
      jobs: [jobRow("a", { redaction_scanned_at: 4 }), jobRow("b", { redaction_scanned_at: 5 })],
      configure: (m) => {
        m.on(
          "list_models",
          READY.map((e) => ({ ...e, status: { state: "missing" } })),
        );
        m.on("get_free_space", { free_bytes: 10_000 * MIB });
      },
    });
    await selectionMenu(["a", "b"]);
    fireEvent.click(screen.getByRole("menuitem", { name: "Find personal data again" }));
    expect(await screen.findByRole("dialog", { name: "Find personal data faster" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Not now" }));
    await settle();
    expect(mock.callsOf("bulk_run_pii_detection")).toEqual([]);
  });

  it("follows a run over many projects in a banner, and keeps a second one from starting", async () => {
    const mock = renderShell({
      jobs: [jobRow("a", { name: "Talk A" }), jobRow("b", { name: "Talk B" })],
    });
    await waitFor(() => expect(shownRow("a")).toBeTruthy());
    const banner = () => screen.queryByRole("status", { name: "Bulk progress", hidden: true });
    act(() =>
      mock.emit("transcription-event", {
        event: "progress",
        stage: "pii-detect",
        percent: 49.6,
        job_id: "b",
      }),
    );
    expect(banner()?.textContent).toBe("Finding personal data (Talk B) 50%");
    await selectionMenu(["a"]);
    expect(
      screen.getByRole("menuitem", { name: "Find personal data" }).getAttribute("aria-disabled"),
    ).toBe("true");
    act(() =>
      mock.emit("transcription-event", {
        event: "progress",
        stage: "redact-export",
        percent: 10,
        job_id: "zz",
      }),
    );
    expect(banner()?.textContent).toBe("Exporting redacted copies (zz) 10%");
    act(() =>
      mock.emit("transcription-event", { event: "progress", stage: "redact-export", percent: 100 }),
    );
    expect(banner()).toBeNull();
  });

  it.each(["pii-detect", "redact-detect"])(
    "keeps “Redacted copies…” from opening while a %s run goes on",
    async (stage) => {
      const mock = renderShell({
        jobs: [jobRow("d", { name: "Plan", source_kind: "document" }, { redaction_count: 2 })],
      });
      await waitFor(() => expect(shownRow("d")).toBeTruthy());
      act(() =>
        mock.emit("transcription-event", { event: "progress", stage, percent: 30, job_id: "d" }),
      );
      await selectionMenu(["d"]);
      const item = () => screen.getByRole("menuitem", { name: "Redacted copies…" });
      expect(item().getAttribute("aria-disabled")).toBe("true");
      fireEvent.click(item());
      expect(screen.queryByRole("dialog", { name: "Export redacted copies" })).toBeNull();
      act(() => mock.emit("transcription-event", { event: "progress", stage, percent: 100 }));
      await waitFor(() => expect(item().getAttribute("aria-disabled")).toBeNull());
      fireEvent.click(item());
      expect(await screen.findByRole("dialog", { name: "Export redacted copies" })).toBeTruthy();
    },
  );
});
