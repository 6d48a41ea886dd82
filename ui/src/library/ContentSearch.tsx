// Content search of the library: the committed query runs as library_search over the chosen
// folder, and the hits, grouped by project, open their transcript at the hit's time.
import { useEffect, useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { Loader2 } from "lucide-react";
import { librarySearch, type LibrarySearchHit } from "../ipc/commands";

export function minutesSeconds(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}

export function matchKind(hit: LibrarySearchHit): "hybrid" | "semantic" | "lexical" {
  if (hit.semantic_rank !== null && hit.fts_rank !== null) return "hybrid";
  return hit.semantic_rank !== null ? "semantic" : "lexical";
}

/** Hits grouped by project in the order of each project's first hit. */
export function groupHits(hits: LibrarySearchHit[]): LibrarySearchHit[][] {
  const groups = new Map<string, LibrarySearchHit[]>();
  for (const hit of hits) {
    const group = groups.get(hit.job_id);
    if (group) group.push(hit);
    else groups.set(hit.job_id, [hit]);
  }
  return [...groups.values()];
}

function scoreTitle(hit: LibrarySearchHit): string {
  let title = "RRF score";
  if (hit.semantic_rank !== null) title += ` · semantic rank ${hit.semantic_rank}`;
  if (hit.fts_rank !== null) title += ` · fts rank ${hit.fts_rank}`;
  return title;
}

function HitLine({
  hit,
  first,
  showFolder,
  onOpen,
}: {
  hit: LibrarySearchHit;
  first: boolean;
  showFolder: boolean;
  onOpen(hit: LibrarySearchHit): void;
}) {
  return (
    <button
      type="button"
      data-search-hit={hit.segment_id}
      className="flex w-full flex-col items-start gap-0.5 rounded px-2 py-1 text-left text-sm hover:bg-accent"
      onClick={() => onOpen(hit)}
    >
      <span className="text-xs text-muted-foreground">
        {first && <span className="font-medium text-foreground">{hit.job_name}</span>}
        {first && showFolder && hit.folder_name && <> · {hit.folder_name}</>}
        {(hit.speaker_display_name ?? hit.speaker_key) && <> · {hit.speaker_display_name ?? hit.speaker_key}</>}
        {" · "}
        {minutesSeconds(hit.start_seconds)} · {matchKind(hit)}
        {" · "}
        <span title={scoreTitle(hit)}>{hit.score.toFixed(4)}</span>
        {hit.semantic_similarity !== null && (
          <>
            {" · "}
            <span title="Cosine similarity to the query embedding (1.0 = identical; matches usually 0.4–0.95)">
              sim {hit.semantic_similarity.toFixed(3)}
            </span>
          </>
        )}
      </span>
      <span className="line-clamp-2">{hit.text}</span>
    </button>
  );
}

export function ContentSearchResults({
  query,
  folderId,
  onOpen,
}: {
  query: string;
  folderId: string | null;
  onOpen(hit: LibrarySearchHit): void;
}) {
  const result = useQuery({
    queryKey: ["library_search", query, folderId],
    queryFn: () => librarySearch({ query, folderScope: folderId ? [folderId] : null, k: 20 }),
    staleTime: 10_000,
  });
  const [elapsed, setElapsed] = useState(0);
  const [open, setOpen] = useState<Set<string>>(new Set());
  useEffect(() => {
    if (!result.isFetching) return;
    const started = Date.now();
    const timer = setInterval(() => setElapsed(Date.now() - started), 100);
    return () => {
      clearInterval(timer);
      setElapsed(0);
    };
  }, [result.isFetching]);
  useEffect(() => setOpen(new Set()), [result.data]);

  if (result.isPending) {
    const text = elapsed >= 700 ? "Ranking matches…" : elapsed >= 250 ? "Searching transcripts…" : "Searching…";
    return (
      <div role="status" className="flex items-center gap-2 text-sm text-muted-foreground">
        <Loader2 aria-hidden className="size-4 animate-spin" />
        {text}
      </div>
    );
  }
  if (result.isError) {
    return <div role="alert" className="text-sm text-destructive">Search failed: {String(result.error)}</div>;
  }
  const groups = groupHits(result.data);
  if (groups.length === 0) return <div className="text-sm text-muted-foreground">No matches.</div>;
  return (
    <div aria-label="Content search results" className="flex flex-col gap-2 rounded-md border bg-card p-2">
      {groups.map((group) => {
        const jobId = group[0].job_id;
        const expanded = open.has(jobId);
        return (
          <div key={jobId} data-search-group={jobId}>
            <HitLine hit={group[0]} first showFolder={folderId === null} onOpen={onOpen} />
            {group.length > 1 && (
              <button
                type="button"
                className="px-2 text-xs text-muted-foreground underline"
                onClick={() =>
                  setOpen((current) => {
                    const next = new Set(current);
                    if (expanded) next.delete(jobId);
                    else next.add(jobId);
                    return next;
                  })
                }
              >
                {expanded ? "Hide" : `+${group.length - 1} more`}
              </button>
            )}
            {expanded && (
              <div className="pl-4">
                {group.slice(1).map((hit) => (
                  <HitLine key={hit.segment_id} hit={hit} first={false} showFolder={false} onOpen={onOpen} />
                ))}
              </div>
            )}
          </div>
        );
      })}
    </div>
  );
}
