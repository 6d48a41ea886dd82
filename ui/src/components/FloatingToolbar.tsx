// A small toolbar over a text selection. Pressing it never moves the focus, so the selection it
// acts on stays.
import type { ComponentProps } from "react";
import { cn } from "../lib/cn";

export function FloatingToolbar({
  at,
  className,
  ...props
}: { at: { top: number; left: number } } & ComponentProps<"div">) {
  return (
    <div
      role="toolbar"
      className={cn(
        "fixed z-30 flex -translate-x-1/2 items-center gap-1 rounded-md border bg-popover px-2 py-1 shadow-md",
        className,
      )}
      style={{ top: at.top, left: at.left }}
      onPointerDown={(event) => event.preventDefault()}
      onMouseDown={(event) => event.preventDefault()}
      {...props}
    />
  );
}
