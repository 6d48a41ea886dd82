import { Component, type ErrorInfo, type ReactNode } from "react";

interface State {
  error: unknown;
  failed: boolean;
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** Replaces the whole root with a plain panel when rendering fails below it. */
export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: null, failed: false };

  static getDerivedStateFromError(error: unknown): State {
    return { error, failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error("[Tolvanmere] UI error:", error, info.componentStack);
  }

  render(): ReactNode {
    if (!this.state.failed) return this.props.children;
    return (
      <main style={{ padding: 24, fontFamily: "system-ui, sans-serif", maxWidth: 560 }}>
        <h1 style={{ fontSize: "1.25rem", marginBottom: 8 }}>Something went wrong</h1>
        <p style={{ color: "#444", marginBottom: 16 }}>
          The UI crashed while loading. Check the developer console for details.
        </p>
        <pre
          style={{
            whiteSpace: "pre-wrap",
            background: "#f4f4f5",
            padding: 12,
            borderRadius: 8,
            fontSize: 12,
          }}
        >
          {messageOf(this.state.error)}
        </pre>
      </main>
    );
  }
}
