// Places in the window that take dropped files themselves instead of the file intake.
import type { Position } from "../ipc/webview";

export interface DropTarget {
  element: Element;
  /** Whether the target takes these paths. */
  accepts(paths: string[]): boolean;
  onDrop(paths: string[]): void;
  onHover?(hovered: boolean): void;
  /** A target that claims every drop over it: told of the paths it does not take, which then
   * never reach the intake. */
  onRefused?(paths: string[]): void;
}

const targets: DropTarget[] = [];

/** Registers a drop target; the returned function removes it. */
export function registerDropTarget(target: DropTarget): () => void {
  targets.push(target);
  return () => {
    const index = targets.indexOf(target);
    if (index >= 0) targets.splice(index, 1);
  };
}

function depth(element: Element): number {
  let n = 0;
  for (let at = element.parentElement; at; at = at.parentElement) n += 1;
  return n;
}

/**
 * The target for a drop at a point: of the registered targets that contain the element under
 * the pointer, innermost first, the first that takes the paths, else the first that claims every
 * drop over it (it refuses them); null when the drop goes to the intake.
 */
export function dropTargetAt(position: Position, paths: string[]): DropTarget | null {
  if (typeof document.elementFromPoint !== "function") return null;
  const ratio = window.devicePixelRatio || 1;
  const under = document.elementFromPoint(position.x / ratio, position.y / ratio);
  if (!under) return null;
  const around = targets
    .filter((target) => target.element.contains(under))
    .sort((a, b) => depth(b.element) - depth(a.element));
  return (
    around.find((target) => target.accepts(paths)) ??
    around.find((target) => target.onRefused) ??
    null
  );
}
