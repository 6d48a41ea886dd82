// The wall clock for labels that age ("2 min ago", a missed meeting). Reading it while rendering
// would make a render depend on when it ran; this reads it at mount and on a timer.
import { useEffect, useState } from "react";

/** Milliseconds since the epoch, read at mount and again every `refreshMs`. */
export function useNow(refreshMs: number): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), refreshMs);
    return () => clearInterval(timer);
  }, [refreshMs]);
  return now;
}
