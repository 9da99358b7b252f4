import { useRef, useState } from "react";

type Handlers = Record<string, (...args: never[]) => unknown>;

/**
 * Callbacks that keep their identity for the component's life and always call the handlers of its
 * latest render, so memoised children given them do not render again when only the handlers'
 * closures change. The names are those of the first render.
 */
export function useStableHandlers<T extends Handlers>(handlers: T): T {
  const latest = useRef(handlers);
  latest.current = handlers;
  const [stable] = useState(
    () => Object.fromEntries(Object.keys(handlers).map((name) => [name, (...args: never[]) => latest.current[name](...args)])) as T,
  );
  return stable;
}
