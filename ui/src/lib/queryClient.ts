import { QueryClient } from "@tanstack/react-query";

/** The main window's data cache: no retries, no refetch on focus, fresh for 5 s. */
export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: { retry: false, refetchOnWindowFocus: false, staleTime: 5000 },
    },
  });
}
