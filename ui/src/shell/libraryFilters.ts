// The library's filters; the shell keeps them, so they stay while another view is shown.
export type StatusFilter = "all" | "queued" | "running" | "done" | "error" | "cancelled";
export type TypeFilter = "all" | "audio" | "subtitle" | "document";
export type OriginFilter = "all" | "meeting" | "batch";

export interface LibraryFilters {
  query: string;
  status: StatusFilter;
  type: TypeFilter;
  origin: OriginFilter;
}

export const NO_FILTERS: LibraryFilters = { query: "", status: "all", type: "all", origin: "all" };
