import type { ModelDownload } from "../models/useModelDownload";
import type { StepStatus } from "../prefs/store";
import type { TourData } from "./useTourData";

/** What the tour hands every step. */
export interface StepProps {
  markDone(): void;
  markSkipped(): void;
  goNext(): void;
  isActive: boolean;
  currentStatus: StepStatus | undefined;
  data: TourData;
  /** The tour's one download. */
  download: ModelDownload;
}
