import {
  createElement,
  lazy,
  type ComponentProps,
  type ComponentType,
  type LazyExoticComponent,
} from "react";

/** A component that a module exports under a name, loaded the first time it is rendered. */
// Any props, as React's own `lazy` takes them.
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export function lazyNamed<M extends Record<K, ComponentType<any>>, K extends keyof M>(
  load: () => Promise<M>,
  name: K,
): LazyExoticComponent<M[K]> {
  return lazy(() => load().then((module) => ({ default: module[name] })));
}

/** A named export loaded the first time it is rendered, or ahead of that by `preload`: once
 * loaded it is drawn at once. (A lazy component still suspends for a moment when its module is
 * already there, and the page then waits for the pause React gives a fallback before showing
 * what came instead.) */
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export function preloadableNamed<M extends Record<K, ComponentType<any>>, K extends keyof M>(
  load: () => Promise<M>,
  name: K,
): { Component: ComponentType<ComponentProps<M[K]>>; preload: () => Promise<void> } {
  let loaded: M[K] | null = null;
  const keep = (module: M) => {
    loaded = module[name];
    return module[name];
  };
  const Lazy = lazy(() => load().then((module) => ({ default: keep(module) })));
  const Component = (props: ComponentProps<M[K]>) => createElement(loaded ?? Lazy, props);
  return {
    Component,
    preload: () =>
      load()
        .then(keep)
        .then(() => undefined),
  };
}
