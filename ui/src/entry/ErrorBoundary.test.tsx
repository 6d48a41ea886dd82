import { describe, expect, it, vi } from "vitest";
import { render, screen } from "@testing-library/react";
import { ErrorBoundary } from "./ErrorBoundary";

function Broken(): never {
  throw new Error("view exploded");
}

describe("error boundary", () => {
  it("replaces the whole root with the panel and logs one tagged line", () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    render(
      <ErrorBoundary>
        <p>sibling content</p>
        <Broken />
      </ErrorBoundary>,
    );
    expect(screen.getByRole("heading", { name: "Something went wrong" })).toBeTruthy();
    expect(
      screen.getByText("The UI crashed while loading. Check the developer console for details."),
    ).toBeTruthy();
    expect(screen.getByText("view exploded").tagName).toBe("PRE");
    expect(screen.queryByText("sibling content")).toBeNull();
    const tagged = error.mock.calls.filter(([first]) => first === "[Tolvanmere] UI error:");
    expect(tagged).toHaveLength(1);
    expect((tagged[0][1] as Error).message).toBe("view exploded");
  });

  it("renders its children when nothing fails", () => {
    render(
      <ErrorBoundary>
        <p>fine</p>
      </ErrorBoundary>,
    );
    expect(screen.getByText("fine")).toBeTruthy();
  });
});
