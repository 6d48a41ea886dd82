// The height of a floating element, for placing it within the window before it is painted.
import { useLayoutEffect, useState, type RefObject } from "react";

/** `fallback` until the element is drawn, then its height, measured again when `content` changes. */
export function useMeasuredHeight(
  ref: RefObject<HTMLElement | null>,
  fallback: number,
  content: unknown,
): number {
  const [height, setHeight] = useState(fallback);
  useLayoutEffect(() => {
    if (ref.current) setHeight(ref.current.offsetHeight);
  }, [ref, content]);
  return height;
}
