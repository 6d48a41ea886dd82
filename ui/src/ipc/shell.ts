// Shell services that the interface calls directly.
import { mediaBase } from "./bridge";
import { Channel, invoke, Resource } from "./core";

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  multiple?: boolean;
  directory?: boolean;
  filters?: DialogFilter[];
  title?: string;
  defaultPath?: string;
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

/** Resolves with a path, a list of paths (multiple), or null when cancelled. */
export function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke("plugin:dialog|open", { options });
}

export function saveDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  return invoke("plugin:dialog|save", { options });
}

const OUTSIDE_SCHEMES = new Set(["http:", "https:", "mailto:"]);

/** Whether an address may leave the application through the opener. */
export function isOpenableUrl(url: string): boolean {
  try {
    return OUTSIDE_SCHEMES.has(new URL(url).protocol);
  } catch {
    return false;
  }
}

/** Opens a web address or mail link in the user's default application. */
export function openUrl(url: string): Promise<void> {
  if (!isOpenableUrl(url)) {
    return Promise.reject(new Error(`Refusing to open ${url}`));
  }
  return invoke("plugin:opener|open_url", { url });
}

export function openPath(path: string): Promise<void> {
  return invoke("plugin:opener|open_path", { path });
}

export function revealItemInDir(paths: string | string[]): Promise<void> {
  return invoke("plugin:opener|reveal_item_in_dir", {
    paths: Array.isArray(paths) ? paths : [paths],
  });
}

export function appVersion(): Promise<string> {
  return invoke("plugin:app|version");
}

export function exitApp(code = 0): Promise<void> {
  return invoke("plugin:process|exit", { code });
}

export function restartApp(): Promise<void> {
  return invoke("plugin:process|restart");
}

export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

export class Update extends Resource {
  readonly version: string;

  constructor(rid: number, version: string) {
    super(rid);
    this.version = version;
  }

  downloadAndInstall(
    onEvent: (event: DownloadEvent) => void = () => {},
    headers: Record<string, string> = {},
  ): Promise<void> {
    return invoke("plugin:updater|download_and_install", {
      onEvent: new Channel<DownloadEvent>(onEvent),
      rid: this.rid,
      headers,
    });
  }
}

export async function checkForUpdate(headers: Record<string, string> = {}): Promise<Update | null> {
  const reply = await invoke<{ rid: number; version: string } | null>("plugin:updater|check", {
    headers,
  });
  return reply ? new Update(reply.rid, reply.version) : null;
}

/**
 * The address under which the shell serves a local file to the page: its loopback media server
 * when it runs one (the web view's player loads nothing from a custom scheme), else the media
 * scheme.
 */
export function convertFileSrc(path: string): string {
  const base = mediaBase();
  if (base !== "") return `${base}/${encodeURIComponent(path)}`;
  return `tolvanmere-media://localhost/${encodeURIComponent(path)}`;
}
