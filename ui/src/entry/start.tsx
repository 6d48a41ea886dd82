import { lazy, Suspense, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { QueryClientProvider, type QueryClient } from "@tanstack/react-query";
import { ErrorBoundary } from "./ErrorBoundary";
import { followColorScheme } from "./colorScheme";
import { createQueryClient } from "../lib/queryClient";
import { installPageHandlers } from "./pageHandlers";

export type RootKind = "main" | "dictation-widget" | "meeting-popup";

export function rootForView(view: string | null): RootKind {
  return view === "dictation-widget" || view === "meeting-popup" ? view : "main";
}

// Each root is its own chunk: the small windows never fetch the main application.
const App = lazy(() => import("../app/App"));
const DictationWidget = lazy(() => import("../widget/DictationWidget"));
const MeetingPopup = lazy(() => import("../popup/MeetingPopup"));

export function rootElement(kind: RootKind, queryClient: QueryClient): ReactNode {
  switch (kind) {
    case "meeting-popup":
      return <MeetingPopup />;
    case "dictation-widget":
      return <DictationWidget />;
    case "main":
      return (
        <QueryClientProvider client={queryClient}>
          <App />
        </QueryClientProvider>
      );
  }
}

export interface Started {
  kind: RootKind;
  queryClient: QueryClient;
  root: Root | null;
}

/** Starts the page: colour scheme, root choice, data cache, then the root for `view`. */
export function startPage(
  doc: Document = document,
  search: string = window.location.search,
): Started {
  followColorScheme(doc.documentElement);
  const kind = rootForView(new URLSearchParams(search).get("view"));
  if (kind !== "main") {
    doc.documentElement.style.background = "transparent";
    doc.body.style.background = "transparent";
  }
  const queryClient = createQueryClient();
  const container = doc.getElementById("root");
  if (!container) {
    const message = doc.createElement("p");
    message.style.padding = "16px";
    message.style.fontFamily = "system-ui, sans-serif";
    message.textContent = "Missing #root element — index.html may be misconfigured.";
    doc.body.replaceChildren(message);
    return { kind, queryClient, root: null };
  }
  installPageHandlers(doc);
  const root = createRoot(container);
  root.render(
    <ErrorBoundary>
      <Suspense fallback={null}>{rootElement(kind, queryClient)}</Suspense>
    </ErrorBoundary>,
  );
  return { kind, queryClient, root };
}
