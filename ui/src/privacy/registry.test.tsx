// The registry view in the data cache: when it is read from the backend, and how the replies and
// failures of registry commands reach every view of the project.
import { afterEach, describe, expect, it } from "vitest";
import { act, cleanup, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { createQueryClient } from "../lib/queryClient";
import { queryKeys } from "../queryKeys";
import { installMockBridge } from "../test/mockBridge";
import { settleQueries, withQueryClient } from "../test/queryClient";
import { usePrivacyError, usePrivacyRegistry, usePrivacyState } from "./registry";
import type { PiiStateView } from "./review";

const view = (rev: number): PiiStateView => ({
  has_registry: true,
  entities: [],
  overrides: [],
  occurrences: [],
  run: null,
  rev,
  control: null,
  running_percent: null,
});

/** A project's view, failure and commands as one window's views see them, over one cache. */
function project(jobId: string, read: boolean, client = createQueryClient()) {
  const wrapper = ({ children }: { children: ReactNode }) =>
    withQueryClient(<>{children}</>, client);
  const hook = renderHook(
    () => ({
      rev: usePrivacyState(jobId, { read })?.rev ?? null,
      error: usePrivacyError(jobId),
      registry: usePrivacyRegistry(jobId),
    }),
    { wrapper },
  );
  return { ...hook, client };
}

afterEach(cleanup);

describe("the registry view in the data cache", () => {
  it("is read once for the views shown together, then when a moment asks for it", async () => {
    const mock = installMockBridge("main");
    let rev = 1;
    mock.on("get_pii_state", () => view(rev++));
    const page = project("job", true);
    const panel = project("job", false, page.client);
    await settleQueries();
    expect(mock.callsOf("get_pii_state")).toEqual([{ request: { job_id: "job" } }]);
    expect([page.result.current.rev, panel.result.current.rev]).toEqual([1, 1]);

    // The panel shown just after the page asks nothing more.
    await act(() => panel.result.current.registry.refresh());
    expect(mock.callsOf("get_pii_state")).toHaveLength(1);

    // A run's end reads again; two ends at once share the read.
    await act(() =>
      Promise.all([panel.result.current.registry.reload(), page.result.current.registry.reload()]),
    );
    await settleQueries();
    expect(mock.callsOf("get_pii_state")).toHaveLength(2);
    expect([page.result.current.rev, panel.result.current.rev]).toEqual([2, 2]);
  });

  it("takes each command's reply as the whole view, and holds a failure until one succeeds", async () => {
    const mock = installMockBridge("main");
    mock.on("get_pii_state", view(1));
    const page = project("job", true);
    const popover = project("job", false, page.client);
    await settleQueries();
    const popoverSends = (reply: Promise<unknown>) => popover.result.current.registry.apply(reply);
    const pageReads = (configure: () => void) => {
      configure();
      return page.result.current.registry.reload();
    };
    const steps = [
      {
        step: "failed command",
        run: () => popoverSends(Promise.reject("locked")),
        rev: 1,
        error: "locked",
      },
      { step: "reply", run: () => popoverSends(Promise.resolve(view(2))), rev: 2, error: null },
      {
        step: "failed read",
        run: () => pageReads(() => mock.fail("get_pii_state", "gone")),
        rev: 2,
        error: "gone",
      },
      {
        step: "run's reply",
        run: async () => page.result.current.registry.publish(view(3)),
        rev: 3,
        error: null,
      },
      {
        step: "failed command",
        run: () => popoverSends(Promise.reject("busy")),
        rev: 3,
        error: "busy",
      },
      {
        step: "read",
        run: () => pageReads(() => mock.on("get_pii_state", view(4))),
        rev: 4,
        error: null,
      },
    ];
    for (const { step, run, rev, error } of steps) {
      await act(run);
      await settleQueries();
      for (const seen of [page, popover]) {
        const { rev: seenRev, error: seenError } = seen.result.current;
        expect({ step, rev: seenRev, error: seenError }).toEqual({ step, rev, error });
      }
    }
  });

  it("after a bulk run reads a shown view again, and a held one only when it is next shown", async () => {
    const mock = installMockBridge("main");
    const reads = new Map<string, number>();
    mock.on("get_pii_state", (args: Record<string, unknown>) => {
      const jobId = (args.request as { job_id: string }).job_id;
      reads.set(jobId, (reads.get(jobId) ?? 0) + 1);
      return view(reads.get(jobId)!);
    });
    const shown = project("shown", true);
    const held = project("held", false, shown.client);
    await act(() => held.result.current.registry.reload());
    await settleQueries();
    expect(Object.fromEntries(reads)).toEqual({ shown: 1, held: 1 });

    await act(() => shown.client.invalidateQueries({ queryKey: queryKeys.piiStates }));
    await settleQueries();
    expect(Object.fromEntries(reads)).toEqual({ shown: 2, held: 1 });
    expect(shown.result.current.rev).toBe(2);

    const reopened = project("held", true, shown.client);
    await settleQueries();
    expect(Object.fromEntries(reads)).toEqual({ shown: 2, held: 2 });
    expect(reopened.result.current.rev).toBe(2);
  });
});
