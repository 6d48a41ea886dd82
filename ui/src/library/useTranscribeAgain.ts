// The "Transcribe again" offer of a finished recording, from what is installed now.
import { useQuery } from "@tanstack/react-query";
import { getSpeechModels } from "../ipc/commands";
import type { JobRecord } from "../ipc/types";
import { queryKeys } from "../queryKeys";
import { transcribeAgainChoice } from "./rules";

export function useTranscribeAgainChoice(job: JobRecord) {
  const speech = useQuery({ queryKey: queryKeys.speechModels, queryFn: () => getSpeechModels() });
  return transcribeAgainChoice(job, speech.isError ? null : (speech.data ?? null));
}
