// The "AI assistants" category of the Settings page: whether outside assistants may use the
// library, which folders they see, how their corrections and meeting follow-ups are handled, how
// to connect one to the MCP server mode, and the activity log of their calls.
import { useEffect, useMemo, useRef, useState } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import {
  assistantServerPath,
  getAssistantAccess,
  listAssistantActivity,
  listFolders,
  listJobs,
  setAssistantAccess,
} from "../ipc/commands";
import { Button } from "../components/ui/button";
import { Checkbox, RadioGroup, RadioItem } from "../components/ui/controls";
import { Input } from "../components/ui/input";
import { errorMessage } from "../ipc/core";
import { openUrl } from "../ipc/shell";
import type { Folder } from "../ipc/types";
import { queryKeys } from "../queryKeys";
import { Block, ErrorLine, SwitchRow } from "./SectionParts";
import type { AssistantAccess, ActivityEntry } from "../ipc/replies";
export type { AssistantAccess, ActivityEntry };

export const PLUGIN_PAGE_ADDRESS = "https://tolvanmere.app/claude-code-plugin";

const DEFAULT_ACCESS: AssistantAccess = {
  enabled: false,
  folder_ids: [],
  all_folders: false,
  unfiled: false,
  edit_profile: "verbatim",
  meeting_follow_up: false,
  follow_up_command: "",
};

const ACTIVITY_POLL_MS = 5000;

const TOOL_LABELS: Record<string, string> = {
  transcribe: "Transcribe",
  job_status: "Job status",
  get_transcript: "Read transcript",
  search: "Search",
  review_transcript: "Review transcript",
  propose_edits: "Propose corrections",
  highlight: "Highlight",
  replace_all: "Replace all",
  rename_speaker: "Rename speaker",
  list_meetings: "List meetings",
  get_meeting: "Read meeting",
  prepare_meeting: "Prepare meeting",
  save_meeting_notes: "Save enhanced notes",
  save_user_notes: "Edit your notes",
  save_context: "Save context",
  after_meeting_command: "Ran after meeting",
};

const OUTCOMES: [string, string][] = [
  ["applied", "applied"],
  ["proposed", "to review"],
  ["demoted", "to review (audio check)"],
  ["dropped", "left out"],
  ["skipped", "not placed"],
];

const REASONS: Record<string, string> = {
  verbatim: "Verbatim setting",
  insertion: "adds words",
  deletion: "removes words",
  format: "spelling or punctuation",
  number: "changes a number",
  audio_old: "heard the original words",
  audio_neither: "heard neither version",
  audio_unavailable: "couldn't listen again",
};

const PROFILES: { value: AssistantAccess["edit_profile"]; title: string; text: string }[] = [
  {
    value: "verbatim",
    title: "Verbatim",
    text: "You review every correction. Punctuation-only changes are dropped.",
  },
  {
    value: "clean",
    title: "Clean",
    text: "Vocabulary fixes and swapped words apply; you can undo them. Other changes wait for you.",
  },
];

export function toolLabel(tool: string): string {
  return TOOL_LABELS[tool] ?? tool;
}

export function clientLabel(client: string): string {
  if (client === "codex-mcp-client") return "ChatGPT or Codex";
  if (client === "claude-code") return "Claude";
  return client;
}

/** The text a user pastes into an MCP client's configuration. */
export function configSnippet(serverPath: string): string {
  return JSON.stringify(
    { mcpServers: { vornik: { command: serverPath, args: ["--mcp"] } } },
    null,
    2,
  );
}

export function editSummary(edits: NonNullable<ActivityEntry["edits"]>): string {
  return OUTCOMES.map(
    ([outcome, label]) => [edits.filter((e) => e.outcome === outcome).length, label] as const,
  )
    .filter(([count]) => count > 0)
    .map(([count, label]) => `${count} ${label}`)
    .join(" · ");
}

interface TreeRow {
  folder: Folder;
  depth: number;
  included: boolean;
}

/** Folders nested by parent and sorted by name; a folder below a ticked one is "included". */
export function folderTree(folders: Folder[], ticked: string[]): TreeRow[] {
  const ids = new Set(folders.map((f) => f.id));
  const children = new Map<string | null, Folder[]>();
  for (const f of folders) {
    const parent = f.parent_id && ids.has(f.parent_id) ? f.parent_id : null;
    children.set(parent, [...(children.get(parent) ?? []), f]);
  }
  const rows: TreeRow[] = [];
  const walk = (parent: string | null, depth: number, included: boolean) => {
    const level = [...(children.get(parent) ?? [])].sort((a, b) => a.name.localeCompare(b.name));
    for (const folder of level) {
      if (rows.some((r) => r.folder.id === folder.id)) continue;
      rows.push({ folder, depth, included });
      walk(folder.id, depth + 1, included || ticked.includes(folder.id));
    }
  };
  walk(null, 0, false);
  return rows;
}

function CopyButton({ text, label }: { text: string; label: string }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  return (
    <Button
      variant="outline"
      size="sm"
      onClick={() => {
        void navigator.clipboard.writeText(text).then(() => {
          setCopied(true);
          clearTimeout(timer.current);
          timer.current = setTimeout(() => setCopied(false), 1500);
        });
      }}
    >
      {copied ? "Copied" : label}
    </Button>
  );
}

const STATUS_CLASS: Record<ActivityEntry["status"], string> = {
  ok: "bg-green-100 text-green-800",
  refused: "bg-amber-100 text-amber-800",
  error: "bg-red-100 text-red-800",
};

function ActivityItem({
  entry,
  jobNames,
}: {
  entry: ActivityEntry;
  jobNames: Map<string, string>;
}) {
  const names = entry.job_ids.map((id) => jobNames.get(id) ?? id.slice(0, 8));
  return (
    <li
      className="flex flex-col gap-0.5 border-b border-(--line) py-2 text-sm last:border-b-0"
      data-testid="assistant-activity"
    >
      <span className="flex items-center gap-2">
        <span className="font-medium">{toolLabel(entry.tool)}</span>
        <span className={`rounded px-1.5 text-xs ${STATUS_CLASS[entry.status]}`}>
          {entry.status}
        </span>
        <span className="text-xs text-muted-foreground">
          {new Date(entry.at_ms).toLocaleString()}
        </span>
      </span>
      <span className="text-xs text-muted-foreground">
        {clientLabel(entry.client)} · {entry.chars.toLocaleString()} characters sent
        {names.length > 0 && ` · ${names.join(", ")}`}
      </span>
      {entry.note && <span className="text-xs">{entry.note}</span>}
      {entry.edits && entry.edits.length > 0 && (
        <details className="text-xs">
          <summary>{editSummary(entry.edits)}</summary>
          {entry.edits.map((e, i) => (
            <div key={i}>
              “{e.old}” → “{e.new}” · {OUTCOMES.find(([o]) => o === e.outcome)?.[1] ?? e.outcome}
              {e.reason && ` (${REASONS[e.reason] ?? e.reason})`}
            </div>
          ))}
        </details>
      )}
    </li>
  );
}

interface AccessProps {
  access: AssistantAccess;
  busy: boolean;
  change: (patch: Partial<AssistantAccess>) => Promise<void>;
}

function VisibleFolders({
  access,
  busy,
  change,
  folderList,
}: AccessProps & { folderList: Folder[] }) {
  const tree = useMemo(
    () => folderTree(folderList, access.folder_ids),
    [folderList, access.folder_ids],
  );
  const sharesFolder = access.folder_ids.some((id) => folderList.some((f) => f.id === id));
  const nothingShared =
    !access.all_folders && !access.unfiled && folderList.length > 0 && !sharesFolder;
  return (
    <Block title="What assistants can see">
      <p className="text-xs text-muted-foreground">Subfolders included. Nothing else is visible.</p>
      <SwitchRow
        label="Everything, new folders too"
        checked={access.all_folders}
        disabled={busy}
        onChange={(on) => void change({ all_folders: on })}
      />
      {!access.all_folders && (
        <>
          <label className="flex items-center gap-2 text-sm">
            <Checkbox
              aria-label="Unfiled"
              checked={access.unfiled}
              disabled={busy}
              onCheckedChange={(checked) => void change({ unfiled: checked === true })}
            />
            Unfiled
          </label>
          {folderList.length === 0 ? (
            <p className="text-sm text-muted-foreground">
              No folders yet. Create one in the Library.
            </p>
          ) : (
            tree.map(({ folder, depth, included }) => (
              <label
                key={folder.id}
                className="flex items-center gap-2 text-sm"
                style={{ paddingLeft: depth * 16 }}
              >
                <Checkbox
                  aria-label={folder.name}
                  checked={included || access.folder_ids.includes(folder.id)}
                  disabled={busy || included}
                  onCheckedChange={(checked) =>
                    void change({
                      folder_ids:
                        checked === true
                          ? [...access.folder_ids, folder.id]
                          : access.folder_ids.filter((id) => id !== folder.id),
                    })
                  }
                />
                {folder.name}
                {included && <span className="text-xs text-muted-foreground">included</span>}
              </label>
            ))
          )}
        </>
      )}
      {nothingShared && (
        <p className="text-sm text-amber-700 dark:text-amber-300">Nothing shared yet.</p>
      )}
    </Block>
  );
}

function CorrectionsProfile({ access, busy, change }: AccessProps) {
  return (
    <Block title="Corrections from assistants">
      <p className="text-xs text-muted-foreground">
        Vornik, not the assistant, decides which apply.
      </p>
      <RadioGroup
        aria-label="Corrections from assistants"
        className="flex flex-col gap-2"
        value={access.edit_profile}
        disabled={busy}
        onValueChange={(value) =>
          void change({ edit_profile: value as AssistantAccess["edit_profile"] })
        }
      >
        {PROFILES.map((p) => (
          <label key={p.value} className="flex items-start gap-2 text-sm">
            <RadioItem value={p.value} aria-label={p.title} className="mt-0.5" />
            <span className="flex flex-col">
              <span>{p.title}</span>
              <span className="text-xs text-muted-foreground">{p.text}</span>
            </span>
          </label>
        ))}
      </RadioGroup>
    </Block>
  );
}

// The follow-up command's field is held by the section, so what is typed outlives a toggle.
function MeetingFollowUp({
  access,
  busy,
  change,
  command,
  onCommand,
}: AccessProps & { command: string; onCommand: (command: string) => void }) {
  return (
    <Block title="Meetings">
      <label className="flex items-start gap-2 text-sm">
        <Checkbox
          aria-label="Your assistant follows up on meetings"
          className="mt-0.5"
          checked={access.meeting_follow_up}
          disabled={busy}
          onCheckedChange={(checked) => void change({ meeting_follow_up: checked === true })}
        />
        <span className="flex flex-col">
          <span>Your assistant follows up on meetings</span>
          <span className="text-xs text-muted-foreground">
            It writes the enhanced notes instead of Vornik, for the meetings you share.
          </span>
        </span>
      </label>
      {access.meeting_follow_up && (
        <label className="flex flex-col gap-1 text-sm">
          When a meeting is ready, run
          <Input
            className="h-9 max-w-xl font-mono text-xs"
            aria-label="When a meeting is ready, run"
            placeholder='claude -p "Follow up on meeting {meeting}"'
            spellCheck={false}
            value={command}
            disabled={busy}
            onChange={(e) => onCommand(e.target.value)}
            onBlur={() => {
              if (command.trim() !== access.follow_up_command)
                void change({ follow_up_command: command.trim() });
            }}
          />
          <span className="text-xs text-muted-foreground">
            Optional. {"{meeting}"} becomes the meeting's id.
          </span>
        </label>
      )}
    </Block>
  );
}

function ServerConnection({ serverPath }: { serverPath: string }) {
  return (
    <>
      <Block title="Assistants with a config file">
        <div className="flex items-center gap-2">
          <CopyButton text={configSnippet(serverPath)} label="Copy config" />
          <span className="text-xs text-muted-foreground">
            The <code>mcpServers</code> entry for its config file.
          </span>
        </div>
      </Block>
      <Block title="ChatGPT, Codex, Copilot">
        <p className="text-xs text-muted-foreground">
          Add a local (stdio) MCP server: this command, argument <code>--mcp</code>.
        </p>
        <div className="flex items-center gap-2">
          <code className="truncate text-xs" title={serverPath}>
            {serverPath}
          </code>
          <CopyButton text={serverPath} label="Copy" />
        </div>
      </Block>
    </>
  );
}

function Activity({
  entries,
  jobNames,
}: {
  entries: ActivityEntry[];
  jobNames: Map<string, string>;
}) {
  return (
    <Block title="Activity">
      <p className="text-xs text-muted-foreground">Kept on this computer only.</p>
      {entries.length === 0 ? (
        <p className="text-sm text-muted-foreground">No requests yet.</p>
      ) : (
        <ul>
          {entries.map((entry, i) => (
            <ActivityItem key={`${entry.at_ms}-${i}`} entry={entry} jobNames={jobNames} />
          ))}
        </ul>
      )}
    </Block>
  );
}

export default function AssistantsSection() {
  const client = useQueryClient();
  const accessQuery = useQuery({
    queryKey: ["assistant-access"],
    queryFn: () => getAssistantAccess(),
  });
  const folders = useQuery({ queryKey: queryKeys.folders, queryFn: () => listFolders() });
  const jobs = useQuery({ queryKey: queryKeys.jobs, queryFn: () => listJobs() });
  const activity = useQuery({
    queryKey: ["assistant-activity"],
    queryFn: () => listAssistantActivity({ limit: 100 }),
    refetchInterval: ACTIVITY_POLL_MS,
  });
  const serverPath = useQuery({
    queryKey: ["assistant-server-path"],
    queryFn: () => assistantServerPath(),
    retry: false,
  });
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const access: AssistantAccess = {
    ...DEFAULT_ACCESS,
    ...(accessQuery.data as Partial<AssistantAccess> | undefined),
  };
  // The field follows the stored command whenever that changes.
  const [command, setCommand] = useState(access.follow_up_command);
  const [storedCommand, setStoredCommand] = useState(access.follow_up_command);
  if (storedCommand !== access.follow_up_command) {
    setStoredCommand(access.follow_up_command);
    setCommand(access.follow_up_command);
  }
  const busy = accessQuery.isLoading || saving;

  const change = async (patch: Partial<AssistantAccess>) => {
    setSaving(true);
    setError(null);
    try {
      const stored = await setAssistantAccess({ access: { ...access, ...patch } });
      client.setQueryData(["assistant-access"], stored);
    } catch (e) {
      setError(errorMessage(e));
    } finally {
      setSaving(false);
    }
  };

  const folderList = useMemo(() => folders.data ?? [], [folders.data]);
  const jobNames = useMemo(
    () => new Map((jobs.data ?? []).map((row) => [row.job.id as string, row.job.name as string])),
    [jobs.data],
  );
  const entries: ActivityEntry[] = activity.data ?? [];

  return (
    <div className="flex flex-col gap-5">
      <p className="text-sm text-muted-foreground">
        Let outside assistants like Claude or ChatGPT use Vornik: transcribe files and search the
        folders you choose. Off until you turn it on.
      </p>
      <SwitchRow
        label="Allow AI assistants"
        hint={
          <>
            Works with Claude Code through its{" "}
            <a
              href={PLUGIN_PAGE_ADDRESS}
              className="text-(--ink) underline underline-offset-2"
              onClick={(event) => {
                event.preventDefault();
                event.stopPropagation();
                openUrl(PLUGIN_PAGE_ADDRESS).catch((e: unknown) =>
                  console.error("[settings] open plugin page failed:", e),
                );
              }}
            >
              plugin
            </a>
            , ChatGPT, Codex and Copilot. Assistants get text, never audio.
          </>
        }
        checked={access.enabled}
        disabled={busy}
        onChange={(on) => void change({ enabled: on })}
      />
      {access.enabled && (
        <>
          <VisibleFolders access={access} busy={busy} change={change} folderList={folderList} />
          <details className="rounded-lg border border-(--line) px-4 py-3">
            <summary className="cursor-pointer text-sm font-medium">
              Advanced{" "}
              <span className="text-xs font-normal text-muted-foreground">
                Corrections, meetings, other assistants
              </span>
            </summary>
            <div className="mt-3 flex flex-col gap-4">
              <CorrectionsProfile access={access} busy={busy} change={change} />
              <MeetingFollowUp
                access={access}
                busy={busy}
                change={change}
                command={command}
                onCommand={setCommand}
              />
              {serverPath.data && <ServerConnection serverPath={serverPath.data} />}
            </div>
          </details>
        </>
      )}
      <Activity entries={entries} jobNames={jobNames} />
      {error && <ErrorLine>{error}</ErrorLine>}
    </div>
  );
}
