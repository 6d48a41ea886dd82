// The Privacy panel's offer of the name model: shown while a file is missing, one click fetches
// what is missing in turn, and a failure is shown in plain words.
import { afterEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { createQueryClient } from "../lib/queryClient";
import { installMockBridge, settle } from "../test/mockBridge";
import { modelEntry } from "../test/models";
import { NameModelNotice, WITH_AI_ONLY, WITHOUT_NAME_MODEL } from "./NameModelNotice";

const catalogue = (ner: boolean, tokenizer: boolean) => [
  modelEntry("eu-pii-ner", "Personal-data detector (XLM-R, int8)", 278_736_360, ner),
  modelEntry("eu-pii-tokenizer", "Personal-data detector tokenizer", 16_781_584, tokenizer),
];

function show(aiRead = false) {
  render(
    <QueryClientProvider client={createQueryClient()}>
      <NameModelNotice aiRead={aiRead} />
    </QueryClientProvider>,
  );
}

afterEach(cleanup);

describe("NameModelNotice", () => {
  it.each([
    ["both files missing", false, false, "Download the name model (296 MB)"],
    ["only the tokenizer missing", true, false, "Download the name model (17 MB)"],
  ])("%s: says what is found without it and offers the download", async (_, ner, tok, label) => {
    const mock = installMockBridge();
    mock.on("list_models", catalogue(ner, tok));
    show();
    expect(await screen.findByText(WITHOUT_NAME_MODEL)).toBeTruthy();
    expect(screen.getByRole("button", { name: label })).toBeTruthy();
  });

  it("after a run where an AI model read the text, says names were looked for more weakly", async () => {
    const mock = installMockBridge();
    mock.on("list_models", catalogue(false, false));
    show(true);
    expect(await screen.findByText(WITH_AI_ONLY)).toBeTruthy();
    expect(screen.queryByText(WITHOUT_NAME_MODEL)).toBeNull();
  });

  it("is not shown when both files are there", async () => {
    const mock = installMockBridge();
    mock.on("list_models", catalogue(true, true));
    show();
    await settle();
    expect(mock.callsOf("list_models").length).toBe(1);
    expect(screen.queryByTestId("name-model-offer")).toBeNull();
  });

  it("downloads the missing files one after another, then says the model is ready", async () => {
    const mock = installMockBridge();
    mock.on("list_models", catalogue(false, false));
    const finish: (() => void)[] = [];
    mock.on("download_model", () => new Promise((resolve) => finish.push(() => resolve(null))));
    show();
    fireEvent.click(
      await screen.findByRole("button", { name: "Download the name model (296 MB)" }),
    );
    await settle();
    expect(mock.callsOf("download_model")).toEqual([{ request: { model_id: "eu-pii-ner" } }]);
    await act(async () => finish[0]());
    await settle();
    expect(mock.callsOf("download_model")).toEqual([
      { request: { model_id: "eu-pii-ner" } },
      { request: { model_id: "eu-pii-tokenizer" } },
    ]);
    await act(async () => finish[1]());
    await settle();
    expect(screen.getByTestId("name-model-ready").textContent).toBe(
      "Name model ready. Find more to look for names.",
    );
  });

  it("shows a failed download and offers the button again", async () => {
    const mock = installMockBridge();
    mock.on("list_models", catalogue(false, false));
    mock.fail("download_model", "download eu-pii-ner: the connection was refused");
    show();
    fireEvent.click(
      await screen.findByRole("button", { name: "Download the name model (296 MB)" }),
    );
    await settle();
    expect(screen.getByRole("alert").textContent).toBe(
      "download eu-pii-ner: the connection was refused",
    );
    expect(screen.getByRole("button", { name: "Download the name model (296 MB)" })).toBeTruthy();
  });
});
