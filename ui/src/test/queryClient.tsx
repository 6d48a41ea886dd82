// Views that read the backend through the data cache, rendered over a cache of their own as the
// main window's is set up.
import { act, render, type RenderResult } from "@testing-library/react";
import { QueryClientProvider, type QueryClient } from "@tanstack/react-query";
import type { ReactElement } from "react";
import { createQueryClient } from "../lib/queryClient";
import { settle } from "./mockBridge";

export function withQueryClient(ui: ReactElement, client: QueryClient): ReactElement {
  return <QueryClientProvider client={client}>{ui}</QueryClientProvider>;
}

/** Renders `ui` over a fresh cache; `rerender` keeps that cache. */
export function renderWithQueryClient(
  ui: ReactElement,
  client: QueryClient = createQueryClient(),
): RenderResult & { client: QueryClient; rerenderWith(next: ReactElement): void } {
  const view = render(withQueryClient(ui, client));
  return { ...view, client, rerenderWith: (next) => view.rerender(withQueryClient(next, client)) };
}

/**
 * Lets the backend's replies reach the view through the cache, which tells its readers on a
 * timer of its own. With fake timers, advance them instead.
 */
export async function settleQueries(rounds = 3): Promise<void> {
  for (let i = 0; i < rounds; i += 1) {
    await settle();
    await act(() => new Promise<void>((resolve) => setTimeout(resolve, 0)));
  }
}
