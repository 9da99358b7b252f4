import { invoke } from "../invoke";

/** A key-value settings store of the host, kept in a JSON file of the application data folder. */
export class Store {
  private constructor(readonly rid: number) {}

  static async load(path: string): Promise<Store> {
    return new Store(await invoke<number>("plugin:store|load", { path }));
  }

  has(key: string): Promise<boolean> {
    return invoke<boolean>("plugin:store|has", { rid: this.rid, key });
  }

  /** The value of `key`, or undefined when the store does not hold the key. */
  async get<T>(key: string): Promise<T | undefined> {
    // The service answers the pair (value, whether the key exists).
    const [value, exists] = await invoke<[T, boolean]>("plugin:store|get", { rid: this.rid, key });
    return exists ? value : undefined;
  }

  async set(key: string, value: unknown): Promise<void> {
    await invoke("plugin:store|set", { rid: this.rid, key, value });
  }

  async save(): Promise<void> {
    await invoke("plugin:store|save", { rid: this.rid });
  }
}

export function load(path: string): Promise<Store> {
  return Store.load(path);
}
