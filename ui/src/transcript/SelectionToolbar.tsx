// The toolbar over a selection in the transcript: highlight colours, removal, coding.
import { FloatingToolbar } from "../components/FloatingToolbar";
import { PALETTE } from "./highlights";

/** The selection toolbar's coding buttons: the category and the code its prefix starts. */
const CODE_AS: { category: string; label: string; title: string }[] = [
  { category: "PERSON", label: "Person", title: "Code the selection as a person (P…)" },
  { category: "ORG", label: "Org", title: "Code the selection as an organisation (ORG…)" },
  { category: "LOCATION", label: "Place", title: "Code the selection as a place (LOC…)" },
];

export function SelectionToolbar({
  at,
  onHighlight,
  onRemove,
  onCode,
}: {
  at: { top: number; left: number };
  onHighlight: (color: string) => void;
  onRemove: () => void;
  onCode: (category: string) => void;
}) {
  return (
    <FloatingToolbar data-selection-toolbar="" aria-label="Highlight selection" at={at}>
      <span className="text-xs font-medium">Highlight</span>
      {PALETTE.map((p) => (
        <button
          key={p.color}
          type="button"
          title={`Highlight ${p.name}`}
          aria-label={`Highlight ${p.name}`}
          className="size-4 rounded-full border"
          style={{ backgroundColor: p.color }}
          onClick={() => onHighlight(p.color)}
        />
      ))}
      <button
        type="button"
        aria-label="Remove highlight"
        title="Remove highlight"
        className="flex size-5 items-center justify-center rounded-full border text-xs"
        onClick={onRemove}
      >
        ×
      </button>
      <span className="ml-2 text-xs font-medium">Code as</span>
      {CODE_AS.map((c) => (
        <button
          key={c.category}
          type="button"
          title={c.title}
          className="rounded border px-1.5 text-xs"
          onClick={() => onCode(c.category)}
        >
          {c.label}
        </button>
      ))}
    </FloatingToolbar>
  );
}
