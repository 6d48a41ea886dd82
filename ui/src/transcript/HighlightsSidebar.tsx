// The highlights sidebar: highlights grouped by colour, with their notes.
import { Trash2 } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { cn } from "../lib/cn";
import { groupByColor, PALETTE, snippet, type Highlight } from "./highlights";

export interface SidebarItem {
  highlight: Highlight;
  text: string;
  time: string | null;
}

function NoteEditor({
  note,
  onSave,
  onLeave,
}: {
  note: string;
  onSave: (text: string) => void;
  onLeave: () => void;
}) {
  const [value, setValue] = useState(note);
  const done = useRef(false);
  const finish = (save: boolean) => {
    if (done.current) return;
    done.current = true;
    if (save && value.trim() !== note.trim() && !(note === "" && value.trim() === ""))
      onSave(value);
    onLeave();
  };
  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === "Enter" && !event.shiftKey && !event.nativeEvent.isComposing) {
      event.preventDefault();
      finish(true);
    } else if (event.key === "Escape") {
      event.preventDefault();
      finish(false);
    }
  };
  return (
    <div className="mt-1 flex flex-col gap-1">
      <textarea
        aria-label="Note"
        placeholder="Add a note"
        rows={1}
        className="field-sizing-content w-full resize-none rounded border bg-background px-1.5 py-1 text-xs outline-none"
        value={value}
        onChange={(event) => setValue(event.target.value)}
        onKeyDown={onKeyDown}
        onBlur={() => finish(true)}
      />
      {note !== "" && (
        <button
          type="button"
          className="self-start text-[11px] text-muted-foreground underline"
          onMouseDown={(event) => event.preventDefault()}
          onClick={() => {
            if (done.current) return;
            done.current = true;
            onSave("");
            onLeave();
          }}
        >
          Remove
        </button>
      )}
    </div>
  );
}

/** The palette to recolour a highlight with. */
function Swatches({ onPick }: { onPick: (color: string) => void }) {
  return (
    <div className="mt-1 flex gap-1" onClick={(event) => event.stopPropagation()}>
      {PALETTE.map((p) => (
        <button
          key={p.color}
          type="button"
          aria-label={`Set color ${p.name}`}
          className="size-4 rounded-full border"
          style={{ backgroundColor: p.color }}
          onClick={() => onPick(p.color)}
        />
      ))}
    </div>
  );
}

/** A highlight's time and note: its editor while it is the one active highlight and has no note
 * yet or is being edited, else the note to click into. */
function HighlightNote({
  item,
  isActive,
  editable,
  editing,
  onEdit,
  onNote,
}: {
  item: SidebarItem;
  isActive: boolean;
  editable: boolean;
  editing: boolean;
  onEdit: (on: boolean) => void;
  onNote: (text: string) => void;
}) {
  const note = item.highlight.note ?? "";
  const showEditor = editable && (note === "" || editing);
  return showEditor ? (
    <div onClick={(event) => event.stopPropagation()}>
      {item.time && <div className="font-mono text-[11px] text-muted-foreground">{item.time}</div>}
      <NoteEditor note={note} onSave={onNote} onLeave={() => onEdit(false)} />
    </div>
  ) : (
    <div
      className={cn("mt-0.5 text-[11px] text-muted-foreground", !isActive && "line-clamp-2")}
      title={note || undefined}
    >
      {item.time}
      {item.time && note ? " · " : ""}
      {note && editable ? (
        <span
          role="button"
          tabIndex={0}
          title="Edit note"
          onClick={(event) => {
            event.stopPropagation();
            onEdit(true);
          }}
          onKeyDown={(event) => {
            if (event.key === "Enter" || event.key === " ") {
              event.preventDefault();
              onEdit(true);
            }
          }}
        >
          {note}
        </span>
      ) : (
        note
      )}
    </div>
  );
}

export function HighlightsSidebar({
  items,
  active,
  onlyActive,
  onHover,
  onJump,
  onRecolor,
  onDelete,
  onNote,
}: {
  items: SidebarItem[];
  active: ReadonlySet<number>;
  /** The one active highlight, when exactly one is. */
  onlyActive: number | null;
  onHover: (id: number | null) => void;
  onJump: (highlight: Highlight) => void;
  onRecolor: (id: number, color: string) => void;
  onDelete: (id: number) => void;
  onNote: (id: number, text: string) => void;
}) {
  const [swatchesFor, setSwatchesFor] = useState<number | null>(null);
  const [editing, setEditing] = useState<number | null>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const firstActive = [...active][0] ?? null;
  useEffect(() => {
    if (firstActive === null) return;
    listRef.current
      ?.querySelector(`[data-highlight-id="${firstActive}"]`)
      ?.scrollIntoView?.({ block: "nearest", behavior: "smooth" });
  }, [firstActive]);

  const byId = new Map(items.map((item) => [item.highlight.id, item]));
  const groups = groupByColor(items.map((item) => item.highlight));
  return (
    <aside
      aria-label="Highlights"
      className="flex w-64 shrink-0 flex-col border-l"
      onMouseLeave={() => onHover(null)}
    >
      <div className="flex items-center justify-between px-3 py-2 text-sm font-semibold">
        <span>Highlights</span>
        <span className="text-xs text-muted-foreground">{items.length}</span>
      </div>
      <div ref={listRef} className="flex-1 overflow-y-auto px-2 pb-4">
        {groups.map((group) => (
          <section key={group.color} className="mb-3">
            <div className="flex items-center gap-1.5 px-1 py-1 text-xs text-muted-foreground">
              <span className="size-2.5 rounded-full" style={{ backgroundColor: group.color }} />
              <span>{group.name}</span>
              <span>{group.items.length}</span>
            </div>
            {group.items.map((h) => {
              const item = byId.get(h.id);
              if (!item) return null;
              const isActive = active.has(h.id);
              const text = snippet(item.text);
              return (
                <div
                  key={h.id}
                  data-highlight-id={h.id}
                  className="group relative cursor-pointer rounded px-1.5 py-1 hover:bg-accent"
                  onMouseEnter={() => onHover(h.id)}
                  onClick={() => {
                    setSwatchesFor(null);
                    onJump(h);
                  }}
                >
                  <div className="flex items-start gap-1.5">
                    <button
                      type="button"
                      aria-label="Change highlight color"
                      className="mt-1 size-3 shrink-0 rounded-full border"
                      style={{ backgroundColor: h.color }}
                      onClick={(event) => {
                        event.stopPropagation();
                        setSwatchesFor(swatchesFor === h.id ? null : h.id);
                      }}
                    />
                    <span
                      className={cn(
                        "min-w-0 flex-1 text-xs",
                        "transcript-highlight",
                        isActive && "transcript-highlight-active",
                      )}
                      style={{ backgroundColor: h.color }}
                    >
                      {text === "" ? <em>empty</em> : text}
                    </span>
                    <button
                      type="button"
                      aria-label="Delete highlight"
                      className="opacity-0 group-hover:opacity-100 focus:opacity-100"
                      onClick={(event) => {
                        event.stopPropagation();
                        onDelete(h.id);
                      }}
                    >
                      <Trash2 className="size-3.5" />
                    </button>
                  </div>
                  {swatchesFor === h.id && (
                    <Swatches
                      onPick={(color) => {
                        onRecolor(h.id, color);
                        setSwatchesFor(null);
                      }}
                    />
                  )}
                  <HighlightNote
                    item={item}
                    isActive={isActive}
                    editable={onlyActive === h.id}
                    editing={editing === h.id}
                    onEdit={(on) => setEditing(on ? h.id : null)}
                    onNote={(value) => onNote(h.id, value)}
                  />
                </div>
              );
            })}
          </section>
        ))}
      </div>
    </aside>
  );
}
