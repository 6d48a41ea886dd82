import type { ReactNode } from "react";
import { BookOpen, Mic, PanelLeftClose, Settings, Sparkles, Upload } from "lucide-react";
import { ActivityPanel } from "../components/ActivityPanel";
import { BrandMark, Wordmark } from "../components/Brand";
import type { Folder, JobRow } from "../ipc/types";
import { cn } from "../lib/cn";
import { clockTime } from "../lib/format";
import type { MirrorState } from "../meeting/recordingMirror";
import {
  ScreenState,
  screenStateText,
  startRecordingLabel,
  useScreenRecordingOn,
} from "../meeting/screenState";
import { FolderTree } from "../library/FolderTree";
import { UpcomingPreps } from "./UpcomingPreps";
import type { MainView, ShellAction, ShellState } from "../shell/shellState";

interface SidebarProps {
  state: ShellState;
  dispatch: (action: ShellAction) => void;
  jobs: JobRow[];
  folders: Folder[];
  mirror: MirrorState;
  onImport: () => void;
}

const RECORDING_LABEL = "Recording — open the Meeting tab";

function navClass(active: boolean) {
  return cn(
    "flex items-center gap-2 rounded-md border px-2.5 py-1.5 text-sm font-medium text-(--slate)",
    active
      ? "border-(--nav-active-border) bg-(--nav-active-bg)"
      : "border-transparent hover:bg-accent",
  );
}

function PulsingDot() {
  return <span aria-hidden="true" className="size-2 animate-pulse rounded-full bg-red-500" />;
}

function NavButton({
  view,
  current,
  icon,
  label,
  collapsed,
  onSelect,
}: {
  view: MainView;
  current: ShellState;
  icon: ReactNode;
  label: string;
  collapsed: boolean;
  onSelect: (view: MainView) => void;
}) {
  const active = current.view === view && current.openJobId === null;
  return (
    <button
      type="button"
      title={collapsed ? label : undefined}
      aria-label={collapsed ? label : undefined}
      aria-current={active ? "page" : undefined}
      className={cn(navClass(active), collapsed && "justify-center px-0")}
      onClick={() => onSelect(view)}
    >
      {icon}
      {!collapsed && label}
    </button>
  );
}

export function Sidebar({ state, dispatch, jobs, folders, mirror, onImport }: SidebarProps) {
  const collapsed = state.sidebarCollapsed;
  const recording = mirror.active;
  const showView = (view: MainView) => dispatch({ type: "show-view", view });
  const record = () => dispatch({ type: "record", recording });
  const screen = useScreenRecordingOn();
  const startLabel = startRecordingLabel(screen);

  return (
    <aside
      data-collapsed={collapsed}
      className="flex shrink-0 flex-col border-r border-(--line) bg-(--snow) pt-7 transition-[width] duration-[180ms] ease-in-out"
      style={{ width: collapsed ? 72 : 248 }}
    >
      {collapsed ? (
        <div className="flex h-[57px] items-center justify-center border-b border-(--line)">
          <button
            type="button"
            title="Expand sidebar"
            aria-label="Expand sidebar"
            onClick={() => dispatch({ type: "toggle-sidebar" })}
          >
            <BrandMark size={28} />
          </button>
        </div>
      ) : (
        <div className="flex h-[57px] items-center justify-between border-b border-(--line) px-3">
          <Wordmark markSize={28} textSize={16} />
          <button
            type="button"
            title="Collapse sidebar"
            aria-label="Collapse sidebar"
            className="text-(--mute-col)"
            onClick={() => dispatch({ type: "toggle-sidebar" })}
          >
            <PanelLeftClose size={15} />
          </button>
        </div>
      )}

      <nav className="flex flex-col gap-1 p-2">
        <NavButton
          view="ask-anything"
          current={state}
          icon={<Sparkles size={14} />}
          label="Ask anything"
          collapsed={collapsed}
          onSelect={showView}
        />
        <NavButton
          view="vocabulary"
          current={state}
          icon={<BookOpen size={14} />}
          label="Vocabulary"
          collapsed={collapsed}
          onSelect={showView}
        />
      </nav>

      <div className="min-h-0 flex-1 overflow-y-auto px-2" data-region="folders">
        {!collapsed && (
          <FolderTree state={state} dispatch={dispatch} jobs={jobs} folders={folders} />
        )}
      </div>

      <div
        className={cn(
          "flex flex-col gap-2 border-t border-(--line) p-2",
          collapsed && "items-center",
        )}
      >
        <button
          type="button"
          onClick={onImport}
          title={collapsed ? "Import files" : undefined}
          aria-label={collapsed ? "Import files" : undefined}
          className={cn(
            "flex items-center justify-center gap-2 rounded-md border border-(--line) py-1.5 text-[12.5px]",
            collapsed ? "size-9" : "w-full",
          )}
        >
          <Upload size={14} />
          {!collapsed && "Import files"}
        </button>
        <button
          type="button"
          onClick={record}
          title={recording ? RECORDING_LABEL : `${startLabel}. ${screenStateText(screen)}`}
          aria-label={recording ? RECORDING_LABEL : startLabel}
          className={cn(
            "flex items-center justify-center gap-2 rounded-md bg-(--strong-bg) py-1.5 text-[12.5px] font-medium text-(--strong-fg)",
            collapsed ? "size-9" : "w-full",
          )}
        >
          {recording ? <PulsingDot /> : <Mic size={14} />}
          {!collapsed &&
            (recording ? (
              <>
                Recording
                <span className="font-mono tabular-nums">{clockTime(mirror.elapsedMs / 1000)}</span>
              </>
            ) : (
              "Record"
            ))}
        </button>
        {!collapsed && !recording && <ScreenState on={screen} className="-mt-1 px-1" />}
        {!collapsed && <UpcomingPreps state={state} dispatch={dispatch} recording={recording} />}
      </div>

      <div
        className={cn(
          "flex flex-col gap-2 border-t border-(--line) p-2",
          collapsed && "items-center",
        )}
      >
        {!collapsed && <ActivityPanel />}
        <button
          type="button"
          onClick={() => dispatch({ type: "open-settings" })}
          title={collapsed ? "Settings" : undefined}
          aria-label={collapsed ? "Settings" : undefined}
          className="flex items-center gap-1.5 text-[11.5px] text-(--mute-col)"
        >
          <Settings size={13} />
          {!collapsed && "Settings"}
        </button>
      </div>
    </aside>
  );
}
