// Said wherever a search went by words alone: without the search model nothing is found by
// meaning, and no search fetches the model by itself.
import { cn } from "../lib/cn";

export function WordsOnlyNote({ className }: { className?: string }) {
  return (
    <p className={cn("text-xs text-muted-foreground", className)} data-search-words-only="">
      Matching words only: search by meaning needs the search model, which is not on this computer.
      Settings → Built-in AI → Re-index library downloads it.
    </p>
  );
}
