// Content search of the library: the committed query runs as library_search over the chosen
// folder, and the hits, grouped by project, open their transcript at the hit's time.
import { useEffect, useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { Loader2 } from "lucide-react";
import { WordsOnlyNote } from "../components/WordsOnlyNote";
import { embeddingStatus, librarySearch, type LibrarySearchHit } from "../ipc/commands";
import { errorMessage } from "../ipc/core";
import { clockTime } from "../lib/format";
import { readsPlainly } from "../lib/plainText";
import { queryKeys } from "../queryKeys";

// The program's own help articles sit in the index as hidden projects under this id prefix.
const HELP_PREFIX = "app-doc-";

export function isHelpHit(hit: LibrarySearchHit): boolean {
  return hit.job_id.startsWith(HELP_PREFIX);
}

/** A hit's text as plain words: the Markdown marks of a document or help page taken out. */
export function plainSnippet(text: string): string {
  return text
    .replace(/!\[([^\]]*)\]\([^)]*\)/g, "$1")
    .replace(/\[([^\]]*)\]\([^)]*\)/g, "$1")
    .replace(/^\s{0,3}(?:#{1,6}\s+|>\s?|[-*+]\s+(?:\[[ xX]\]\s+)?|\d+[.)]\s+)/gm, "")
    .replace(/^\s*\|?(?:\s*:?-{3,}:?\s*\|)+\s*:?-*:?\s*$/gm, "")
    .replace(/\s*\|\s*/g, " ")
    .replace(/(\*\*|__|~~|\*|`)(?=\S)([^\n]*?\S)\1/g, "$2")
    .replace(/(^|[^\w])_(?=\S)([^_\n]*?\S)_(?![\w])/g, "$1$2")
    .replace(/\s+/g, " ")
    .trim();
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

/** How the hit was ranked, for the tooltip: the list itself shows only what the user reads. */
export function rankingTitle(hit: LibrarySearchHit): string {
  let title = `${matchKind(hit)} · RRF score ${hit.score.toFixed(4)}`;
  if (hit.semantic_rank !== null) title += ` · semantic rank ${hit.semantic_rank}`;
  if (hit.fts_rank !== null) title += ` · fts rank ${hit.fts_rank}`;
  if (hit.semantic_similarity !== null)
    title += ` · similarity ${hit.semantic_similarity.toFixed(3)}`;
  return title;
}

/**
 * Where in its project a hit is: a recording's speaker and time, a subtitle's time, a document's
 * page. A document's author line and a speaker's key are labels of the library, not names.
 */
export function hitPlace(hit: LibrarySearchHit): string[] {
  if (isHelpHit(hit)) return hit.page !== null ? [`Page ${hit.page}`] : [];
  if (hit.page !== null) return [`Page ${hit.page}`];
  const kind = hit.source_kind || "audio";
  if (kind === "audio") {
    const speaker =
      hit.speaker_display_name || (readsPlainly(hit.speaker_key) ? hit.speaker_key : "");
    return [speaker, clockTime(hit.start_seconds)].filter(Boolean);
  }
  return kind === "subtitle" ? [clockTime(hit.start_seconds)] : [];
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
      title={rankingTitle(hit)}
      className="flex w-full flex-col items-start gap-0.5 rounded px-2 py-1 text-left text-sm hover:bg-accent"
      onClick={() => onOpen(hit)}
    >
      <span className="text-xs text-muted-foreground">
        {first && <span className="font-medium text-foreground">{hit.job_name}</span>}
        {first && showFolder && hit.folder_name && <> · {hit.folder_name}</>}
        {hitPlace(hit).map((part) => ` · ${part}`)}
      </span>
      <span className="line-clamp-2">{plainSnippet(hit.text)}</span>
    </button>
  );
}

export function ContentSearchResults({
  query,
  folderId,
  onOpen,
  tableSaysNoMatch = false,
}: {
  query: string;
  folderId: string | null;
  onOpen(hit: LibrarySearchHit): void;
  /** The project table below already reads "No projects match your search.". */
  tableSaysNoMatch?: boolean;
}) {
  const result = useQuery({
    queryKey: ["library_search", query, folderId],
    queryFn: () => librarySearch({ query, folderScope: folderId ? [folderId] : null, k: 20 }),
    staleTime: 10_000,
  });
  // Without its model the search finds words only; it never fetches the model by itself.
  const embed = useQuery({
    queryKey: queryKeys.embeddingStatusGlobal,
    queryFn: () => embeddingStatus(),
    staleTime: 10_000,
  });
  const wordsOnly = embed.data?.model_ready === false;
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
  // New results open with every group closed.
  const [openFor, setOpenFor] = useState(result.data);
  if (openFor !== result.data) {
    setOpenFor(result.data);
    setOpen(new Set());
  }

  if (result.isPending) {
    const text =
      elapsed >= 700
        ? "Ranking matches…"
        : elapsed >= 250
          ? "Searching transcripts…"
          : "Searching…";
    return (
      <div role="status" className="flex items-center gap-2 text-sm text-muted-foreground">
        <Loader2 aria-hidden className="size-4 animate-spin" />
        {text}
      </div>
    );
  }
  if (result.isError) {
    return (
      <div
        role="alert"
        className="text-sm text-red-700 dark:text-destructive"
      >{`Search failed: ${errorMessage(result.error)}`}</div>
    );
  }
  const hits = result.data;
  const projects = groupHits(hits.filter((hit) => !isHelpHit(hit)));
  const help = groupHits(hits.filter(isHelpHit));
  const wordsOnlyNote = wordsOnly && <WordsOnlyNote className="px-2" />;
  if (projects.length === 0 && help.length === 0)
    return tableSaysNoMatch && !wordsOnly ? null : (
      <div className="flex flex-col gap-1">
        {!tableSaysNoMatch && <div className="text-sm text-muted-foreground">No matches.</div>}
        {wordsOnlyNote}
      </div>
    );
  const toggle = (jobId: string) =>
    setOpen((current) => {
      const next = new Set(current);
      if (next.has(jobId)) next.delete(jobId);
      else next.add(jobId);
      return next;
    });
  return (
    <div
      aria-label="Content search results"
      className="flex flex-col gap-2 rounded-md border bg-card p-2"
    >
      {wordsOnlyNote}
      {projects.length === 0 ? (
        <p className="px-2 text-sm text-muted-foreground" data-search-empty="">
          No matches in your projects.
        </p>
      ) : (
        projects.map((group) => (
          <HitGroup
            key={group[0].job_id}
            group={group}
            showFolder={folderId === null}
            expanded={open.has(group[0].job_id)}
            onToggle={toggle}
            onOpen={onOpen}
          />
        ))
      )}
      {help.length > 0 && (
        <section aria-label="Help pages" className="mt-1 border-t pt-2" data-search-help="">
          <h3 className="px-2 pb-1 text-xs font-medium text-muted-foreground">Help pages</h3>
          {help.map((group) => (
            <HitLine
              key={group[0].job_id}
              hit={group[0]}
              first
              showFolder={false}
              onOpen={onOpen}
            />
          ))}
        </section>
      )}
    </div>
  );
}

function HitGroup({
  group,
  showFolder,
  expanded,
  onToggle,
  onOpen,
}: {
  group: LibrarySearchHit[];
  showFolder: boolean;
  expanded: boolean;
  onToggle(jobId: string): void;
  onOpen(hit: LibrarySearchHit): void;
}) {
  const jobId = group[0].job_id;
  return (
    <div data-search-group={jobId}>
      <HitLine hit={group[0]} first showFolder={showFolder} onOpen={onOpen} />
      {group.length > 1 && (
        <button
          type="button"
          className="px-2 text-xs text-muted-foreground underline"
          onClick={() => onToggle(jobId)}
        >
          {expanded ? "Hide" : `+${group.length - 1} more`}
        </button>
      )}
      {expanded && (
        <div className="pl-4">
          {group.slice(1).map((hit) => (
            <HitLine
              key={hit.segment_id}
              hit={hit}
              first={false}
              showFolder={false}
              onOpen={onOpen}
            />
          ))}
        </div>
      )}
    </div>
  );
}
