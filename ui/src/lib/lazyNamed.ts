import { lazy, type ComponentType, type LazyExoticComponent } from "react";

/** A component that a module exports under a name, loaded the first time it is rendered. */
// Any props, as React's own `lazy` takes them.
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export function lazyNamed<M extends Record<K, ComponentType<any>>, K extends keyof M>(
  load: () => Promise<M>,
  name: K,
): LazyExoticComponent<M[K]> {
  return lazy(() => load().then((module) => ({ default: module[name] })));
}
