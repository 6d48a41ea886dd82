// The shell's web-view interface: files dragged onto the current window.
import { currentWindowLabel, listen, type UnlistenFn } from "./core";

export const DRAG_DROP_EVENT = "tolvanmere://drag-drop";

export interface Position {
  x: number;
  y: number;
}

/** Positions are in physical pixels. A dropped folder arrives as the files in it, with the
 * count of the folders inside it that were not opened. */
export type DragDropEvent =
  | { type: "enter"; paths: string[]; position: Position }
  | { type: "over"; position: Position }
  | { type: "drop"; paths: string[]; position: Position; folders_inside?: number }
  | { type: "leave" };

export function onDragDropEvent(handler: (event: DragDropEvent) => void): Promise<UnlistenFn> {
  return listen<DragDropEvent>(DRAG_DROP_EVENT, (message) => handler(message.payload), {
    target: currentWindowLabel(),
  });
}
