import { useEffect, useEffectEvent } from "react";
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
  const onMessage = useEffectEvent(handler);
  const onError = options.onError;
  const onFailure = useEffectEvent((error: unknown) => {
    if (onError) onError(error);
    else console.error(`[Tolvanmere] listen "${event}" failed:`, error);
  });
  const target = options.target;

  useEffect(() => {
    let gone = false;
    let unlisten: UnlistenFn | undefined;
    listen<T>(event, (message) => onMessage(message), { target }).then(
      (off) => {
        if (gone) off();
        else unlisten = off;
      },
      (error: unknown) => onFailure(error),
    );
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [event, target]);
}
