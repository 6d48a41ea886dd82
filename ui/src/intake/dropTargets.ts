// Places in the window that take dropped files themselves instead of the file intake.
import type { Position } from "../ipc/webview";

export interface DropTarget {
  element: Element;
  /** Whether the target takes these paths. */
  accepts(paths: string[]): boolean;
  onDrop(paths: string[]): void;
  onHover?(hovered: boolean): void;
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

/** The first registered target that contains the element under the pointer and takes the paths. */
export function dropTargetAt(position: Position, paths: string[]): DropTarget | null {
  if (typeof document.elementFromPoint !== "function") return null;
  const ratio = window.devicePixelRatio || 1;
  const under = document.elementFromPoint(position.x / ratio, position.y / ratio);
  if (!under) return null;
  return targets.find((target) => target.element.contains(under) && target.accepts(paths)) ?? null;
}
