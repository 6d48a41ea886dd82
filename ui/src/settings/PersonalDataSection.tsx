// Settings › Built-in AI › Advanced › Personal data: who gets a code, each category's switch and
// code prefix, the on-device name detector, and whether the local model helps. Every change sends
// the whole profile; the reply replaces the held one.
import { useState } from "react";
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { Button } from "../components/ui/button";
import { Checkbox, RadioGroup, RadioItem } from "../components/ui/controls";
import { getPiiProfile, listModels, setPiiProfile } from "../ipc/commands";
import { errorMessage } from "../ipc/core";
import type { ModelListEntry } from "../ipc/types";
import { MODEL_IDS } from "../models/ids";
import { sizeText } from "../models/recommendation";
import { isModelList } from "../models/useModelNotices";
import type { ModelDownload } from "../models/useModelDownload";
import { CATEGORY_SETTINGS_LABELS } from "../privacy/review";
import type { PiiCategory } from "../privacy/mentions";
import { queryKeys } from "../queryKeys";
import { ErrorLine, useSettingsDownload } from "./SectionParts";

export interface CategoryRule {
  category: string;
  enabled: boolean;
  prefix: string;
}

export interface PiiProfileRecord {
  profile: { policy: string; categories: CategoryRule[] };
  llm_enabled: boolean;
}

const POLICIES: readonly { policy: string; label: string; hint: string }[] = [
  {
    policy: "participants",
    label: "Only participants",
    hint: "People who speak in the recording.",
  },
  {
    policy: "natural_persons",
    label: "All private individuals",
    hint: "Everyone named, except known public figures.",
  },
  { policy: "all_persons", label: "Everyone named", hint: "Public figures too." },
];

const PREFIX = /^[\p{L}\p{N}_-]{1,8}$/u;

function isProfileRecord(value: unknown): value is PiiProfileRecord {
  const record = value as PiiProfileRecord | null;
  return Boolean(record?.profile && Array.isArray(record.profile.categories));
}

function settingsLabel(category: string): string {
  return CATEGORY_SETTINGS_LABELS[category as PiiCategory] ?? category;
}

/**
 * Why `prefix` cannot be this category's: not 1 to 8 letters, digits, `_` or `-` (an empty text),
 * or another category's prefix in any letter case, which would give both the same codes.
 */
function prefixProblem(
  prefix: string,
  category: string,
  rules: readonly CategoryRule[],
): string | null {
  const trimmed = prefix.trim();
  if (!PREFIX.test(trimmed)) return "";
  const taken = rules.find(
    (r) => r.category !== category && r.prefix.toLowerCase() === trimmed.toLowerCase(),
  );
  return taken ? `“${trimmed}” is already the prefix for ${settingsLabel(taken.category)}.` : null;
}

function PrefixField({
  rule,
  rules,
  onSave,
}: {
  rule: CategoryRule;
  rules: readonly CategoryRule[];
  onSave(prefix: string): void;
}) {
  const [draft, setDraft] = useState<string | null>(null);
  const text = draft ?? rule.prefix;
  const problem = draft === null ? null : prefixProblem(draft, rule.category, rules);
  const leave = () => {
    if (draft !== null && problem === null && draft.trim() !== rule.prefix) onSave(draft.trim());
    setDraft(null);
  };
  return (
    <span className="flex flex-col items-end">
      <input
        aria-label={`Prefix for ${settingsLabel(rule.category)}`}
        aria-invalid={problem !== null}
        className={`h-7 w-24 rounded-md border bg-card px-2 text-sm ${problem !== null ? "border-destructive" : "border-input"}`}
        value={text}
        onChange={(event) => setDraft(event.target.value)}
        onBlur={leave}
        onKeyDown={(event) => {
          if (event.key === "Enter") event.currentTarget.blur();
        }}
      />
      {problem && <span className="text-xs text-red-700 dark:text-destructive">{problem}</span>}
    </span>
  );
}

const isReady = (entry: ModelListEntry) => entry.status.state === "ready";

function DetectorRow({ files, download }: { files: ModelListEntry[]; download: ModelDownload }) {
  const [failed, setFailed] = useState<string | null>(null);
  const missing = files.filter((f) => !isReady(f));
  const size = sizeText(files.reduce((n, f) => n + f.download_bytes, 0));
  const mine = files.some((f) => f.spec.id === download.modelId);
  const fetchFrom = (index: number) => {
    if (index >= missing.length) return;
    download.start(missing[index].spec.id, {
      onSuccess: () => fetchFrom(index + 1),
      onError: (message) => setFailed(message),
    });
  };
  let status;
  if (mine)
    status = <span className="text-xs">Downloading… {Math.round(download.percent ?? 0)}%</span>;
  else if (missing.length === 0)
    status = <span className="text-xs text-muted-foreground">Ready</span>;
  else {
    status = (
      <Button
        size="sm"
        variant="outline"
        disabled={download.isPending}
        onClick={() => {
          setFailed(null);
          fetchFrom(0);
        }}
      >
        {failed ? "Try again" : "Download"}
      </Button>
    );
  }
  return (
    <div
      className="flex items-start justify-between gap-4 text-sm"
      role="group"
      aria-label="On-device name detector"
    >
      <span className="flex flex-col gap-0.5">
        <span>
          On-device name detector <span className="text-xs text-muted-foreground">{size}</span>
        </span>
        <span className="text-xs text-muted-foreground">Finds names faster and more reliably.</span>
        {failed && !mine && (
          <span className="text-xs text-red-700 dark:text-destructive">{failed}</span>
        )}
      </span>
      {status}
    </div>
  );
}

export default function PersonalDataSection() {
  const client = useQueryClient();
  const download = useSettingsDownload();
  const [error, setError] = useState<string | null>(null);
  const profile = useQuery({ queryKey: queryKeys.piiProfile, queryFn: () => getPiiProfile() });
  const models = useQuery({ queryKey: queryKeys.models, queryFn: () => listModels() });
  const save = useMutation({
    mutationFn: (next: PiiProfileRecord) => setPiiProfile({ profile: { ...next } }),
    onSuccess: (reply) => {
      setError(null);
      client.setQueryData(queryKeys.piiProfile, reply);
    },
    onError: (failure) => {
      setError(errorMessage(failure));
      void client.invalidateQueries({ queryKey: queryKeys.piiProfile });
    },
  });

  const record = profile.data;
  if (!isProfileRecord(record)) {
    return (
      <section aria-label="Personal data" className="flex flex-col gap-2">
        <h3 className="text-sm font-semibold">Personal data</h3>
        {profile.isError ? (
          <ErrorLine>{errorMessage(profile.error)}</ErrorLine>
        ) : (
          <p className="text-sm">Loading…</p>
        )}
      </section>
    );
  }
  const rules = record.profile.categories;
  const send = (change: Partial<PiiProfileRecord["profile"]> & { llm_enabled?: boolean }) => {
    const { llm_enabled = record.llm_enabled, ...rest } = change;
    save.mutate({ profile: { ...record.profile, ...rest }, llm_enabled });
  };
  const changeRule = (category: string, change: Partial<CategoryRule>) =>
    send({ categories: rules.map((r) => (r.category === category ? { ...r, ...change } : r)) });
  const list = isModelList(models.data) ? models.data : [];
  const detector = [MODEL_IDS.piiDetector, MODEL_IDS.piiTokenizer]
    .map((id) => list.find((m) => m.spec.id === id))
    .filter((m): m is ModelListEntry => m !== undefined);

  return (
    <section aria-label="Personal data" className="flex flex-col gap-3">
      <h3 className="text-sm font-semibold">Personal data</h3>
      <p className="text-xs text-muted-foreground">Applies to new scans only.</p>
      <div className="flex flex-col gap-2">
        <span className="text-sm font-medium">Who gets a code</span>
        <RadioGroup
          aria-label="Who gets a code"
          value={record.profile.policy}
          onValueChange={(policy) => send({ policy })}
          className="flex flex-col gap-2"
        >
          {POLICIES.map(({ policy, label, hint }) => (
            <label key={policy} className="flex items-start gap-2 text-sm">
              <RadioItem value={policy} aria-label={label} className="mt-0.5" />
              <span className="flex flex-col">
                <span>{label}</span>
                <span className="text-xs text-muted-foreground">{hint}</span>
              </span>
            </label>
          ))}
        </RadioGroup>
      </div>
      <div className="flex flex-col gap-1.5">
        <span className="text-sm font-medium">What gets a code</span>
        <p className="text-xs text-muted-foreground">
          Prefix “P” gives P1, P2, P3. Prefixes must be unique.
        </p>
        {rules.map((rule) => (
          <div key={rule.category} className="flex items-center justify-between gap-4 text-sm">
            <label className="flex items-center gap-2">
              <Checkbox
                aria-label={settingsLabel(rule.category)}
                checked={rule.enabled}
                onCheckedChange={(checked) =>
                  changeRule(rule.category, { enabled: checked === true })
                }
              />
              {settingsLabel(rule.category)}
            </label>
            <PrefixField
              rule={rule}
              rules={rules}
              onSave={(prefix) => changeRule(rule.category, { prefix })}
            />
          </div>
        ))}
      </div>
      {detector.length === 2 && <DetectorRow files={detector} download={download} />}
      <label className="flex items-center gap-2 text-sm">
        <Checkbox
          aria-label="Let the local AI model help with Find personal data"
          checked={record.llm_enabled}
          onCheckedChange={(checked) => send({ llm_enabled: checked === true })}
        />
        Let the local AI model help with Find personal data
      </label>
      {error && <ErrorLine>{error}</ErrorLine>}
    </section>
  );
}
