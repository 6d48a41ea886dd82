// The newest value of a prop or state for callbacks that keep one identity across renders.
import { useLayoutEffect, useRef } from "react";

/**
 * A ref that holds `value` as of the last commit. It is written after rendering, never during it,
 * so a render that React throws away does not leave its value behind.
 */
export function useLatest<T>(value: T): { readonly current: T } {
  const ref = useRef(value);
  useLayoutEffect(() => {
    ref.current = value;
  });
  return ref;
}
