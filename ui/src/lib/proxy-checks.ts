export type CheckState = "unchecked" | "checking" | "passed" | "failed";

const RESULT_RESET_MS = 3000;

/**
 * The proxy checks of the shown list, by record id: a check and its result belong to the record,
 * so a sort, a filter or another page that moves or hides the record while it is checked loses
 * nothing, and a cell shows whatever its record's check is at.
 */
export class ProxyChecks {
  private states = new Map<string, CheckState>();
  private resets = new Map<string, ReturnType<typeof setTimeout>>();
  private listeners = new Map<string, Set<() => void>>();

  stateOf(id: string): CheckState {
    return this.states.get(id) ?? "unchecked";
  }

  subscribe(id: string, listener: () => void): () => void {
    let set = this.listeners.get(id);
    if (!set) this.listeners.set(id, (set = new Set()));
    set.add(listener);
    return () => {
      set.delete(listener);
      if (set.size === 0) this.listeners.delete(id);
    };
  }

  /** Runs `check` (true: passed) for the record; its result shows until 3 s after it ends. */
  async run(id: string, check: () => Promise<boolean>): Promise<void> {
    if (this.stateOf(id) === "checking") return;
    clearTimeout(this.resets.get(id));
    this.resets.delete(id);
    this.set(id, "checking");
    const passed = await check();
    this.set(id, passed ? "passed" : "failed");
    this.resets.set(
      id,
      setTimeout(() => {
        this.resets.delete(id);
        this.set(id, "unchecked");
      }, RESULT_RESET_MS),
    );
  }

  private set(id: string, state: CheckState) {
    if (state === "unchecked") this.states.delete(id);
    else this.states.set(id, state);
    for (const listener of this.listeners.get(id) ?? []) listener();
  }
}
