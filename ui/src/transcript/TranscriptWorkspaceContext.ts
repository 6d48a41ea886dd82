// One mounted editor's state for the parts of its workspace: the find bar, the review bars, the
// text and the panels and popovers over it read it here rather than through their props.
import { createContext, useContext } from "react";
import type { Workspace } from "./useWorkspaceState";

export const TranscriptWorkspaceContext = createContext<Workspace | null>(null);

export function useTranscriptWorkspace(): Workspace {
  const workspace = useContext(TranscriptWorkspaceContext);
  if (!workspace) throw new Error("useTranscriptWorkspace outside a transcript workspace");
  return workspace;
}
