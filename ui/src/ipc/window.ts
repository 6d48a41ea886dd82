// The shell's window interface for the current window.
import { currentWindowLabel, invoke } from "./core";

export interface CurrentWindow {
  label: string;
  show(): Promise<void>;
  hide(): Promise<void>;
  close(): Promise<void>;
  startDragging(): Promise<void>;
}

export function getCurrentWindow(): CurrentWindow {
  const label = currentWindowLabel();
  const call = (name: string) => () => invoke<void>(`plugin:window|${name}`, { label });
  return {
    label,
    show: call("show"),
    hide: call("hide"),
    close: call("close"),
    startDragging: call("start_dragging"),
  };
}
