// Lists and maps over a long transcript handed out again as the same objects while what they
// hold is the same, so that an edit of one paragraph does not rebuild or redraw the rest.
import { useMemo, useState } from "react";

export class IdIndex {
  private list: number[] = [];
  private map: Map<number, number> | null = null;

  /** The items' ids in order: the same array while they keep their order. */
  ids(items: readonly { id: number }[]): number[] {
    const last = this.list;
    if (last.length === items.length) {
      let same = true;
      for (let i = 0; same && i < items.length; i += 1) same = items[i].id === last[i];
      if (same) return last;
    }
    this.list = items.map((item) => item.id);
    this.map = null;
    return this.list;
  }

  /** Each item's place by its id: the same map while the ids keep their order. */
  of(items: readonly { id: number }[]): ReadonlyMap<number, number> {
    const ids = this.ids(items);
    return (this.map ??= new Map(ids.map((id, i) => [id, i] as const)));
  }
}

/** The index of each item by its id, kept while the order of the ids is the same. */
export function useIdIndex(items: readonly { id: number }[]): ReadonlyMap<number, number> {
  const [index] = useState(() => new IdIndex());
  return index.of(items);
}

/** Each id's place in a list of ids, worked out again only when the list is another. */
export function usePositions(ids: readonly number[]): ReadonlyMap<number, number> {
  return useMemo(() => new Map(ids.map((id, i) => [id, i] as const)), [ids]);
}

/** The same list as last time while its items are the same objects in the same order. */
export class KeptList<T> {
  private list: T[] = [];

  keep(list: T[]): T[] {
    const last = this.list;
    if (list.length !== last.length || list.some((item, i) => item !== last[i])) this.list = list;
    return this.list;
  }
}

/** A value worked out per object, kept while the object and the source it was read with stay. */
export class PerObject<K extends object, V, S> {
  private source: S | undefined;
  private values = new WeakMap<K, V>();

  of(source: S, key: K, make: () => V): V {
    if (source !== this.source) {
      this.source = source;
      this.values = new WeakMap();
    }
    let value = this.values.get(key);
    if (value === undefined) {
      value = make();
      this.values.set(key, value);
    }
    return value;
  }
}
