// The "Personal data" section of the AI settings: every change sends the whole profile, prefixes
// are checked while typing and restored when refused, a failure shows and reloads, and the
// detector's two files download one after another.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { createQueryClient } from "../lib/queryClient";
import { installMockBridge, type MockBridge } from "../test/mockBridge";
import { modelEntry } from "../test/models";
import PersonalDataSection, { type PiiProfileRecord } from "./PersonalDataSection";

const CATEGORIES = [
  "PERSON",
  "ORG",
  "LOCATION",
  "EMAIL",
  "PHONE",
  "ID",
  "ACCOUNT",
  "DATE",
  "ROLE",
  "AGE",
  "OTHER",
];
const PREFIXES = [
  "P",
  "ORG",
  "LOC",
  "EMAIL",
  "PHONE",
  "ID",
  "ACCT",
  "DATE",
  "ROLE",
  "AGE",
  "OTHER",
];

function stored(): PiiProfileRecord {
  return {
    profile: {
      policy: "natural_persons",
      categories: CATEGORIES.map((category, i) => ({
        category,
        enabled: true,
        prefix: PREFIXES[i],
      })),
    },
    llm_enabled: true,
  };
}

function sent(mock: MockBridge): PiiProfileRecord[] {
  return mock.callsOf("set_pii_profile").map((args) => args.request as PiiProfileRecord);
}

function mount(
  configure?: (mock: MockBridge, profile: { current: PiiProfileRecord }) => void,
): MockBridge {
  const mock = installMockBridge("main");
  const profile = { current: stored() };
  mock.on("get_pii_profile", () => profile.current);
  mock.on("set_pii_profile", (args: Record<string, unknown>) => {
    profile.current = args.request as PiiProfileRecord;
    return profile.current;
  });
  mock.on("list_models", [
    modelEntry("eu-pii-ner", "Personal-data detector", 278_736_360, false),
    modelEntry("eu-pii-tokenizer", "Personal-data detector tokenizer", 16_781_584, false),
  ]);
  configure?.(mock, profile);
  render(
    <QueryClientProvider client={createQueryClient()}>
      <PersonalDataSection />
    </QueryClientProvider>,
  );
  return mock;
}

const prefixField = (label: string) =>
  screen.getByRole("textbox", { name: `Prefix for ${label}` }) as HTMLInputElement;

describe("PersonalDataSection", () => {
  beforeEach(() => {
    document.body.innerHTML = "";
  });
  afterEach(cleanup);

  it("sends the whole profile for a policy, a category switch and the language-model tick box", async () => {
    const mock = mount();
    expect(screen.getByText("Loading…")).toBeTruthy();
    await screen.findByText("Applies to new scans only.");
    fireEvent.click(screen.getByRole("radio", { name: "Only participants" }));
    await waitFor(() => expect(sent(mock)).toHaveLength(1));
    fireEvent.click(screen.getByRole("checkbox", { name: "Ages" }));
    await waitFor(() => expect(sent(mock)).toHaveLength(2));
    fireEvent.click(
      screen.getByRole("checkbox", { name: "Let the local AI model help with Find personal data" }),
    );
    await waitFor(() => expect(sent(mock)).toHaveLength(3));
    const [policy, ages, llm] = sent(mock);
    expect(policy).toEqual({
      ...stored(),
      profile: { ...stored().profile, policy: "participants" },
    });
    // Each change builds on the reply to the one before.
    expect(ages.profile.policy).toBe("participants");
    expect(ages.profile.categories.map((c) => c.enabled)).toEqual(
      CATEGORIES.map((c) => c !== "AGE"),
    );
    expect(llm.llm_enabled).toBe(false);
    expect(llm.profile).toEqual(ages.profile);
    await waitFor(() =>
      expect(
        screen
          .getByRole("checkbox", { name: "Let the local AI model help with Find personal data" })
          .getAttribute("aria-checked"),
      ).toBe("false"),
    );
  });

  it.each([
    { name: "nine characters", typed: "ABCDEFGHI" },
    { name: "a space inside", typed: "A B" },
    { name: "another category's prefix, in other letter case", typed: "org" },
    { name: "nothing", typed: "  " },
  ])("a prefix of $name turns red, is not saved and falls back when left", async ({ typed }) => {
    const mock = mount();
    await screen.findByText("Applies to new scans only.");
    const field = prefixField("People");
    fireEvent.change(field, { target: { value: typed } });
    expect(field.getAttribute("aria-invalid")).toBe("true");
    expect(field.className).toContain("border-destructive");
    expect(screen.queryByText("“org” is already the prefix for Organizations.") !== null).toBe(
      typed === "org",
    );
    fireEvent.blur(field);
    expect(field.value).toBe("P");
    expect(field.getAttribute("aria-invalid")).toBe("false");
    expect(sent(mock)).toEqual([]);
  });

  it("saves a valid changed prefix, trimmed, when Enter leaves the field; an unchanged one is not sent", async () => {
    const mock = mount();
    await screen.findByText("Applies to new scans only.");
    const field = prefixField("Organizations");
    field.focus();
    fireEvent.change(field, { target: { value: "ORG" } });
    fireEvent.blur(field);
    fireEvent.change(field, { target: { value: " Firm_1 " } });
    expect(field.getAttribute("aria-invalid")).toBe("false");
    fireEvent.keyDown(field, { key: "Enter" });
    fireEvent.blur(field);
    await waitFor(() => expect(sent(mock)).toHaveLength(1));
    expect(sent(mock)[0].profile.categories[1]).toEqual({
      category: "ORG",
      enabled: true,
      prefix: "Firm_1",
    });
    expect(sent(mock)[0].profile.categories.filter((c) => c.category !== "ORG")).toEqual(
      stored().profile.categories.filter((c) => c.category !== "ORG"),
    );
    await waitFor(() => expect(prefixField("Organizations").value).toBe("Firm_1"));
  });
});

describe("PersonalDataSection: refusals and the detector", () => {
  beforeEach(() => {
    document.body.innerHTML = "";
  });
  afterEach(cleanup);

  it("shows a refused change and reads the stored profile again", async () => {
    const mock = mount((m) =>
      m.fail("set_pii_profile", "set pii profile: the settings file is read-only"),
    );
    await screen.findByText("Applies to new scans only.");
    fireEvent.click(screen.getByRole("radio", { name: "Everyone named" }));
    await screen.findByText("set pii profile: the settings file is read-only");
    await waitFor(() => expect(mock.callsOf("get_pii_profile")).toHaveLength(2));
    expect(
      (screen.getByRole("radio", { name: "All private individuals" }) as HTMLElement).getAttribute(
        "aria-checked",
      ),
    ).toBe("true");
  });

  it("downloads the detector's missing files one after another and then reads Ready", async () => {
    const finish: (() => void)[] = [];
    const mock = mount((m) => {
      m.on(
        "download_model",
        (args: Record<string, unknown>) =>
          new Promise((resolve) =>
            finish.push(() => resolve((args.request as { model_id: string }).model_id)),
          ),
      );
    });
    const row = await screen.findByRole("group", { name: "On-device name detector" });
    expect(row.textContent).toContain("296 MB");
    expect(row.textContent).toContain("Finds names faster and more reliably.");
    fireEvent.click(screen.getByRole("button", { name: "Download" }));
    await waitFor(() =>
      expect(mock.callsOf("download_model")).toEqual([{ request: { model_id: "eu-pii-ner" } }]),
    );
    expect(row.textContent).toContain("Downloading… 0%");
    mock.on("list_models", [
      modelEntry("eu-pii-ner", "Personal-data detector", 278_736_360, true),
      modelEntry("eu-pii-tokenizer", "Personal-data detector tokenizer", 16_781_584, false),
    ]);
    finish[0]();
    await waitFor(() => expect(mock.callsOf("download_model")).toHaveLength(2));
    expect(mock.callsOf("download_model")[1]).toEqual({
      request: { model_id: "eu-pii-tokenizer" },
    });
    mock.on("list_models", [
      modelEntry("eu-pii-ner", "Personal-data detector", 278_736_360, true),
      modelEntry("eu-pii-tokenizer", "Personal-data detector tokenizer", 16_781_584, true),
    ]);
    finish[1]();
    await waitFor(() => expect(row.textContent).toContain("Ready"));
  });

  it("shows a failed detector download and offers it again", async () => {
    const mock = mount((m) => m.fail("download_model", "download eu-pii-ner: digest mismatch"));
    await screen.findByRole("group", { name: "On-device name detector" });
    fireEvent.click(screen.getByRole("button", { name: "Download" }));
    await screen.findByText("download eu-pii-ner: digest mismatch");
    expect(mock.callsOf("download_model")).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    await waitFor(() => expect(mock.callsOf("download_model")).toHaveLength(2));
  });
});
