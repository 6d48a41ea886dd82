// Speaker labels: colours, new keys and the quick names of a meeting prep.
export interface SpeakerInfo {
  key: string;
  name: string;
}

const HUES = ["sky", "rose", "emerald", "amber", "violet", "cyan"] as const;

const TINTS: Record<(typeof HUES)[number] | "grey", { chip: string; badge: string }> = {
  sky: { chip: "bg-sky-50 text-sky-800 border-sky-300", badge: "bg-sky-500 text-gray-950" },
  rose: { chip: "bg-rose-50 text-rose-800 border-rose-300", badge: "bg-rose-500 text-gray-950" },
  emerald: {
    chip: "bg-emerald-50 text-emerald-800 border-emerald-300",
    badge: "bg-emerald-500 text-gray-950",
  },
  amber: {
    chip: "bg-amber-50 text-amber-800 border-amber-300",
    badge: "bg-amber-500 text-gray-950",
  },
  violet: {
    chip: "bg-violet-50 text-violet-800 border-violet-300",
    badge: "bg-violet-500 text-gray-950",
  },
  cyan: { chip: "bg-cyan-50 text-cyan-800 border-cyan-300", badge: "bg-cyan-500 text-gray-950" },
  grey: {
    chip: "bg-muted text-(--graphite) border-border",
    badge: "bg-muted-foreground text-white dark:text-gray-950",
  },
};

/** Colour classes of a speaker by its position among the offered speakers; grey when not offered. */
export function speakerTint(key: string | null, offered: SpeakerInfo[]) {
  const index = offered.findIndex((s) => s.key === key);
  return TINTS[index < 0 ? "grey" : HUES[index % HUES.length]];
}

/** The job's speakers that at least one paragraph uses, in the job's order. */
export function offeredSpeakers(
  speakers: SpeakerInfo[],
  usedKeys: Iterable<string | null>,
): SpeakerInfo[] {
  const used = new Set(usedKeys);
  return speakers.filter((s) => used.has(s.key));
}

/** The lowest free "SPEAKER_nn" key; the time in milliseconds when all 1,000 are taken. */
export function newSpeakerKey(taken: Iterable<string>, now: () => number = Date.now): string {
  const keys = new Set(taken);
  for (let n = 0; n < 1000; n += 1) {
    const key = `SPEAKER_${String(n).padStart(2, "0")}`;
    if (!keys.has(key)) return key;
  }
  return `SPEAKER_${now()}`;
}

/** The prep's people trimmed and de-duplicated ignoring case; names not yet used first. */
export function quickNames(people: string[], speakers: SpeakerInfo[]): string[] {
  const seen = new Set<string>();
  const names: string[] = [];
  for (const person of people) {
    const name = person.trim();
    if (name === "" || seen.has(name.toLowerCase())) continue;
    seen.add(name.toLowerCase());
    names.push(name);
  }
  const used = new Set(speakers.map((s) => s.name));
  return [...names.filter((n) => !used.has(n)), ...names.filter((n) => used.has(n))];
}
