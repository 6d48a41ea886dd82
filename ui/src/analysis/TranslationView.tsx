// A stored translation shown beside its source: one row per segment, the translation editable in
// place (a correction raises its version), the source text where a segment has no translation.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { listTranslations, updateSegmentTranslation } from "../ipc/commands";
import { errorMessage } from "../ipc/core";
import { queryKeys } from "../queryKeys";
import { translationLanguageName } from "./analysis";

export interface TranslationViewProps {
  jobId: string;
  language: string;
  segments: { id: number; text: string; speaker: string }[];
}

export function translationKey(jobId: string, language: string) {
  return [...queryKeys.editorTranslations(jobId), language] as const;
}

function TranslationCell({ segmentId, language, text, edited, onSaved }: {
  segmentId: number;
  language: string;
  text: string;
  edited: boolean;
  onSaved: () => void;
}) {
  const [value, setValue] = useState(text);
  const [error, setError] = useState<string | null>(null);
  const save = async () => {
    if (value === text) return;
    try {
      await updateSegmentTranslation({ segmentId, targetLang: language, text: value });
      setError(null);
      onSaved();
    } catch (e) {
      setError(errorMessage(e));
    }
  };
  return (
    <div className="flex flex-col">
      <textarea
        aria-label={`Translation of segment ${segmentId}`}
        className="min-h-8 w-full resize-y rounded border px-2 py-1"
        value={value}
        onChange={(e) => setValue(e.target.value)}
        onBlur={() => void save()}
      />
      {edited && <span className="text-xs text-muted-foreground">edited</span>}
      {error && <span className="text-xs text-destructive">{error}</span>}
    </div>
  );
}

export function TranslationView({ jobId, language, segments }: TranslationViewProps) {
  const queryClient = useQueryClient();
  const key = translationKey(jobId, language);
  const rows = useQuery({ queryKey: key, queryFn: () => listTranslations({ jobId, targetLang: language }) });
  if (rows.isPending) return <p className="p-6 text-sm text-muted-foreground">Loading translation…</p>;
  if (rows.error) return <p className="p-6 text-sm text-destructive">{errorMessage(rows.error)}</p>;
  const byId = new Map((rows.data ?? []).map((r) => [r.segment_id, r]));
  return (
    <div className="min-h-0 flex-1 overflow-y-auto px-4 py-3" data-translation-view={language}>
      <table className="w-full table-fixed border-separate border-spacing-y-2 text-sm">
        <thead>
          <tr className="text-left text-xs text-muted-foreground">
            <th className="w-1/2 pr-3 font-medium">Original</th>
            <th className="font-medium">{translationLanguageName(language)}</th>
          </tr>
        </thead>
        <tbody>
          {segments.map((s) => {
            const row = byId.get(s.id);
            return (
              <tr key={s.id} className="align-top" data-segment={s.id}>
                <td className="pr-3">
                  <span className="block text-xs font-medium text-muted-foreground">{s.speaker}</span>
                  {s.text}
                </td>
                <td>
                  {row ? (
                    <TranslationCell
                      key={`${row.segment_id}:${row.edit_version}`}
                      segmentId={s.id}
                      language={language}
                      text={row.text}
                      edited={row.edited}
                      onSaved={() => void queryClient.invalidateQueries({ queryKey: key })}
                    />
                  ) : (
                    <span className="text-muted-foreground">{s.text}</span>
                  )}
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}
