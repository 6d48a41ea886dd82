import { useEffect, useRef } from "react";
import { listen, type EventMessage, type ListenOptions, type UnlistenFn } from "./core";

/**
 * Listens for the component's lifetime. The newest handler is always called without
 * registering again; an unmount before registration completes still unlistens.
 */
export function useListener<T>(
  event: string,
  handler: (message: EventMessage<T>) => void,
  options: ListenOptions & { onError?: (error: unknown) => void } = {},
): void {
  const handlerRef = useRef(handler);
  handlerRef.current = handler;
  const onErrorRef = useRef(options.onError);
  onErrorRef.current = options.onError;
  const target = options.target;

  useEffect(() => {
    let gone = false;
    let unlisten: UnlistenFn | undefined;
    listen<T>(event, (message) => handlerRef.current(message), { target }).then(
      (off) => {
        if (gone) off();
        else unlisten = off;
      },
      (error: unknown) => {
        if (onErrorRef.current) onErrorRef.current(error);
        else console.error(`[Tolvanmere] listen "${event}" failed:`, error);
      },
    );
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [event, target]);
}
