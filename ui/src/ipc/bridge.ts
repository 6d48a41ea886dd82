/**
 * The only module that touches the desktop shell's bridge object.
 *
 * What the shell provides, at document start, in the top frame of tolvanmere:// pages only:
 *
 *   window.__TOLVANMERE_IPC__ = {
 *     label: string,                         // this window's label: "main", "dictation-widget"
 *                                            // or "meeting-popup"
 *     mediaBase: string,                     // where the media element loads local files from:
 *                                            // "<base>/<path, percent encoded>"; empty when the
 *                                            // shell serves them only through its media scheme
 *     invoke(name: string, args: object): Promise<unknown>,
 *   }
 *
 * `invoke` receives a JSON-safe object (keys whose value was undefined are already gone,
 * channels are already the text "__CHANNEL__:<id>"). It resolves with the decoded reply and
 * rejects with the error value ({code, message} for an application command, a plain text for a
 * shell service; invoke turns the first into a CommandError, see errors.ts). Application commands
 * go by their snake_case name; shell services by "plugin:<service>|<command>".
 *
 * The page adds two functions to the same object; the shell calls them by evaluating script:
 *
 *   dispatch(event: string, payload: unknown, target?: string)
 *     Delivers one event to this window. The page keeps its own listener table and fans the
 *     event out to every matching listener, so the shell calls dispatch once per window and
 *     event. `target` is the window label given to "plugin:event|emit_to"; it is absent for
 *     backend events and "plugin:event|emit", which reach every window, the sender included.
 *   channel(id: number, message: { index: number, message: unknown } | { index: number, end: true })
 *     Delivers one message of an ordered channel that the page created and sent as
 *     "__CHANNEL__:<id>". Indexes count from 0; "end" carries the index after the last message.
 *
 * Shell services the page calls (see shell.ts, window.ts, webview.ts and core.ts):
 *   plugin:event|listen {event, target, handler}   target {kind:"Any"} or {kind:"AnyLabel",label};
 *                                                  handler: the page's listener id (a number)
 *   plugin:event|unlisten {event, eventId}         eventId: the same listener id
 *   plugin:event|emit {event, payload}
 *   plugin:event|emit_to {target, event, payload}
 *   plugin:resources|close {rid}
 *   plugin:dialog|open {options}, plugin:dialog|save {options}
 *   plugin:opener|open_url {url}, plugin:opener|open_path {path}, plugin:opener|reveal_item_in_dir {paths}
 *   plugin:app|version, plugin:process|exit {code}, plugin:process|restart
 *   plugin:updater|check {headers}, plugin:updater|download_and_install {onEvent, rid, headers}
 *   plugin:window|show|hide|close|start_dragging {label}
 * Shell events the page listens to: "tolvanmere://drag-drop" {type, paths, position}.
 */

import { commandError } from "./errors";

export type ChannelMessage = { index: number; message: unknown } | { index: number; end: true };

export interface PageReceiver {
  dispatch(event: string, payload: unknown, target?: string): void;
  channel(id: number, message: ChannelMessage): void;
}

export interface ShellBridge extends Partial<PageReceiver> {
  label?: string;
  mediaBase?: string;
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
}

declare global {
  interface Window {
    __TOLVANMERE_IPC__?: ShellBridge;
  }
}

function shellBridge(): ShellBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__TOLVANMERE_IPC__;
}

export function bridgeInvoke(name: string, args: Record<string, unknown>): Promise<unknown> {
  const bridge = shellBridge();
  if (!bridge) {
    return Promise.reject(new Error("The desktop shell's bridge is not available"));
  }
  return bridge.invoke(name, args).catch((reason: unknown) => {
    throw commandError(reason);
  });
}

/** The shell's address for local media files, or "" when it has none. */
export function mediaBase(): string {
  const base = shellBridge()?.mediaBase;
  return typeof base === "string" ? base : "";
}

/** This window's label; without a shell label the page's `view` stands in for it. */
export function windowLabel(): string {
  const label = shellBridge()?.label;
  if (typeof label === "string" && label !== "") return label;
  const view = new URLSearchParams(window.location.search).get("view");
  return view === "dictation-widget" || view === "meeting-popup" ? view : "main";
}

/** Installs the page's receiving functions on the bridge (again after the bridge changed). */
export function attachReceiver(receiver: PageReceiver): void {
  const bridge = shellBridge();
  if (!bridge) return;
  if (bridge.dispatch === receiver.dispatch && bridge.channel === receiver.channel) return;
  bridge.dispatch = receiver.dispatch;
  bridge.channel = receiver.channel;
}
