// The Meeting tab's state for the parts of its record bar: the session, the audio inputs, and
// the job the last recording became.
import { createContext, useContext } from "react";
import type { useAudioInputs } from "./useAudioInputs";
import type { useMeetingSession } from "./useMeetingSession";

export interface MeetingPage {
  session: ReturnType<typeof useMeetingSession>;
  inputs: ReturnType<typeof useAudioInputs>;
  lastMeetingJob: { recordingId: string; jobId: string } | null;
  onOpenJob: (jobId: string) => void;
}

export const MeetingPageContext = createContext<MeetingPage | null>(null);

export function useMeetingPage(): MeetingPage {
  const page = useContext(MeetingPageContext);
  if (!page) throw new Error("useMeetingPage outside the Meeting tab");
  return page;
}
