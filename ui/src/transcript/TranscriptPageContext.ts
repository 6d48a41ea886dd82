// The project page's state for the parts of the page: the header, the banners, the transcript's
// place and the side panels read it here rather than through their props.
import { createContext, useContext } from "react";
import type { TranscriptPage } from "./useTranscriptPageState";

export const TranscriptPageContext = createContext<TranscriptPage | null>(null);

export function useTranscriptPage(): TranscriptPage {
  const page = useContext(TranscriptPageContext);
  if (!page) throw new Error("useTranscriptPage outside a transcript page");
  return page;
}
