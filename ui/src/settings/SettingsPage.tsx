// The Settings page: takes over the main window, lists the categories and shows the chosen one.
import { lazy, Suspense, useState, type ComponentType, type LazyExoticComponent } from "react";
import {
  ArrowLeft,
  AudioLines,
  Bot,
  CircleDot,
  Gauge,
  LifeBuoy,
  Mic,
  PenLine,
  RefreshCw,
  Sparkles,
} from "lucide-react";
import { Button } from "../components/ui/button";
import { cn } from "../lib/cn";
import type { ModelDownload } from "../models/useModelDownload";
import AboutSection from "./AboutSection";
import EditorSection from "./EditorSection";
import PerformanceSection from "./PerformanceSection";
import { SettingsDownloadContext } from "./SectionParts";
import TranscriptionSection from "./TranscriptionSection";
import UpdatesSection from "./UpdatesSection";

export interface SettingsCategory {
  id: string;
  label: string;
  icon: ComponentType<{ className?: string }>;
  /** Null while this version has no commands behind the category. */
  Section: ComponentType | LazyExoticComponent<ComponentType> | null;
}

// A section in its own file mounts with one line, its entry's `Section`; a lazily loaded section
// (`lazy(() => import(...))`) keeps its code out of start-up.
export const SETTINGS_CATEGORIES: readonly SettingsCategory[] = [
  { id: "transcription", label: "Transcription", icon: AudioLines, Section: TranscriptionSection },
  {
    id: "dictation",
    label: "Dictation",
    icon: Mic,
    Section: lazy(() => import("./DictationSection")),
  },
  {
    id: "ai",
    label: "Built-in AI",
    icon: Sparkles,
    Section: lazy(() => import("./BuiltInAiSection")),
  },
  {
    id: "assistants",
    label: "AI assistants",
    icon: Bot,
    Section: lazy(() => import("./AssistantsSection")),
  },
  {
    id: "recording",
    label: "Recording",
    icon: CircleDot,
    Section: lazy(() => import("./RecordingSection")),
  },
  { id: "editor", label: "Editor", icon: PenLine, Section: EditorSection },
  { id: "performance", label: "Performance", icon: Gauge, Section: PerformanceSection },
  { id: "updates", label: "Updates", icon: RefreshCw, Section: UpdatesSection },
  { id: "about", label: "Help & About", icon: LifeBuoy, Section: AboutSection },
];

function categoryOf(id: string | null): SettingsCategory {
  return SETTINGS_CATEGORIES.find((c) => c.id === id) ?? SETTINGS_CATEGORIES[0];
}

export interface SettingsPageProps {
  /** The category a link asked for; the first one when none or unknown. */
  category: string | null;
  onBack(): void;
  /** The shell's download hook, which outlives the page. */
  download?: ModelDownload;
}

export function SettingsPage({ category, onBack, download }: SettingsPageProps) {
  const [currentId, setCurrentId] = useState(() => categoryOf(category).id);
  const current = categoryOf(currentId);
  const Section = current.Section;
  return (
    <SettingsDownloadContext.Provider value={download ?? null}>
      <div className="flex h-full flex-col bg-(--paper) pt-7">
        <header className="flex items-center gap-3 border-b border-(--line) px-6 py-3">
          <Button variant="outline" size="sm" onClick={onBack}>
            <ArrowLeft className="size-4" />
            Back
          </Button>
          <h1 className="text-xl font-semibold text-(--slate)">Settings</h1>
        </header>
        <div className="flex min-h-0 flex-1">
          <nav
            aria-label="Settings categories"
            className="flex w-52 shrink-0 flex-col gap-0.5 overflow-y-auto p-3"
          >
            {SETTINGS_CATEGORIES.map(({ id, label, icon: Icon }) => (
              <button
                key={id}
                type="button"
                aria-current={id === current.id ? "page" : undefined}
                onClick={() => setCurrentId(id)}
                className={cn(
                  "flex items-center gap-2 rounded-md px-3 py-1.5 text-left text-sm outline-none",
                  "hover:bg-(--line)/50 focus-visible:ring-2 focus-visible:ring-ring",
                  id === current.id && "bg-(--line) font-medium text-(--slate)",
                )}
              >
                <Icon className="size-4 shrink-0" />
                {label}
              </button>
            ))}
          </nav>
          <main
            className="flex min-w-0 flex-1 flex-col gap-5 overflow-y-auto px-8 py-6"
            data-category={current.id}
          >
            <h2 className="text-lg font-semibold text-(--slate)">{current.label}</h2>
            {Section ? (
              <Suspense fallback={<p className="text-sm text-muted-foreground">Loading…</p>}>
                <Section />
              </Suspense>
            ) : (
              <p className="text-sm text-muted-foreground">
                {current.label} is not available in this version yet.
              </p>
            )}
          </main>
        </div>
      </div>
    </SettingsDownloadContext.Provider>
  );
}
