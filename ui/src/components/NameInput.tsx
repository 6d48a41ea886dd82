import { useRef, useState, type KeyboardEvent } from "react";
import { cn } from "../lib/cn";

/** A one-line name field: Enter commits, Escape cancels, leaving commits a non-blank text. */
export function NameInput({
  initial,
  placeholder,
  label,
  onCommit,
  onCancel,
  className,
}: {
  initial: string;
  placeholder?: string;
  label: string;
  onCommit(name: string): void;
  onCancel(): void;
  className?: string;
}) {
  const [text, setText] = useState(initial);
  const done = useRef(false);
  const finish = (commit: boolean) => {
    if (done.current) return;
    done.current = true;
    const name = text.trim();
    if (commit && name !== "") onCommit(name);
    else onCancel();
  };
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter") {
      event.preventDefault();
      finish(true);
    } else if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      finish(false);
    }
  };
  return (
    <input
      autoFocus
      aria-label={label}
      placeholder={placeholder}
      value={text}
      onChange={(event) => setText(event.target.value)}
      onKeyDown={onKeyDown}
      onBlur={() => finish(true)}
      className={cn(
        "h-7 w-full rounded border border-input bg-card px-1.5 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring",
        className,
      )}
    />
  );
}
