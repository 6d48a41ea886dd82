// Views that read the backend through the data cache, rendered over a cache of their own as the
// main window's is set up.
import { render, type RenderResult } from "@testing-library/react";
import { QueryClientProvider, type QueryClient } from "@tanstack/react-query";
import type { ReactElement } from "react";
import { createQueryClient } from "../entry/queryClient";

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
