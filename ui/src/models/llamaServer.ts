import { useQuery } from "@tanstack/react-query";
import { findLlamaServer } from "../ipc/commands";
import { queryKeys } from "../queryKeys";

/** Whether llama.cpp's server program is installed: "unknown" while looking or when the
 * question could not be asked. The built-in model runs only through it. */
export type LlamaServerState =
  { state: "unknown" } | { state: "found"; path: string } | { state: "missing" };

export function useLlamaServer(): LlamaServerState {
  // Asked again each time it is shown: the user may have installed it in the meantime.
  const query = useQuery({
    queryKey: queryKeys.llamaServer,
    queryFn: () => findLlamaServer(),
    staleTime: 0,
    refetchOnMount: "always",
  });
  if (!query.data) return { state: "unknown" };
  return query.data.found && query.data.path
    ? { state: "found", path: query.data.path }
    : { state: "missing" };
}

export const LLAMA_SERVER_MISSING =
  "llama.cpp's llama-server program is not installed, and the built-in model cannot run " +
  "without it, so it is not downloaded. Install llama.cpp and put its llama-server on your " +
  "PATH or in ~/.local/bin, then download the model here or in Settings › Transcription.";

/** The same, where a table cell has room for a few words. */
export const LLAMA_SERVER_MISSING_SHORT = "Needs llama.cpp's llama-server, which is not installed";

export function llamaServerFoundText(path: string): string {
  return `llama.cpp's llama-server program is installed (${path}).`;
}
