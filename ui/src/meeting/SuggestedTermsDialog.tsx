// The candidate terms found in a prep's files and notes, ticked or not, to pick from.
import { useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { Button } from "../components/ui/button";
import { Dialog, DialogContent, DialogFooter, DialogTitle } from "../components/ui/dialog";
import { getSpeechModels } from "../ipc/commands";
import { cn } from "../lib/cn";
import { queryKeys } from "../queryKeys";
import { UnwritableMark, useParakeetActive, useUnwritable } from "../vocabulary/unwritable";
import { plural } from "./PrepSidebar";
import { termKey, type PrepTerm } from "./prepVocabulary";

export function SuggestedTermsDialog({
  suggestions,
  language,
  onUse,
  onClose,
}: {
  suggestions: PrepTerm[];
  language: string | null;
  onUse(selected: Set<string>): void;
  onClose(): void;
}) {
  const [selected, setSelected] = useState(
    () => new Set(suggestions.filter((s) => s.ticked).map((s) => termKey(s.term))),
  );
  const parakeet = useParakeetActive();
  const models = useQuery({
    queryKey: queryKeys.speechModels,
    queryFn: () => getSpeechModels(),
  }).data;
  const languageOk = !language || (models?.parakeet_languages ?? []).includes(language);
  const unwritable = useUnwritable(
    suggestions.map((s) => s.term),
    parakeet && languageOk,
  );
  const toggle = (key: string) =>
    setSelected((now) => {
      const next = new Set(now);
      if (next.has(key)) next.delete(key);
      else next.add(key);
      return next;
    });
  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent>
        <DialogTitle>Suggested terms</DialogTitle>
        <p className="text-sm text-muted-foreground">From the files and notes.</p>
        <ul
          className="flex max-h-64 flex-wrap gap-1.5 overflow-y-auto"
          aria-label="Suggested terms"
        >
          {suggestions.map((s) => {
            const key = termKey(s.term);
            const on = selected.has(key);
            return (
              <li key={key}>
                <button
                  type="button"
                  aria-pressed={on}
                  data-candidate={s.term}
                  onClick={() => toggle(key)}
                  className={cn(
                    "inline-flex items-center gap-1 rounded-full border px-2 py-0.5 text-xs",
                    on ? "border-primary bg-primary/10" : "border-input",
                  )}
                >
                  {unwritable.has(s.term) && <UnwritableMark />}
                  {s.term}
                </button>
              </li>
            );
          })}
        </ul>
        <DialogFooter>
          <Button variant="outline" onClick={onClose}>
            Cancel
          </Button>
          <Button onClick={() => onUse(selected)}>Use {plural(selected.size, "term")}</Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
