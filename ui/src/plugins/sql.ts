import { invoke } from "../invoke";

export interface QueryResult {
  rowsAffected: number;
  lastInsertId: number | null;
}

/** A database of the host's SQL service; `$1`, `$2`, ... in a statement bind `values` in order. */
export default class Database {
  private constructor(readonly path: string) {}

  static async load(url: string): Promise<Database> {
    const path = await invoke<string>("plugin:sql|load", { db: url });
    return new Database(typeof path === "string" ? path : url);
  }

  /**
   * The database a load of `url` is about to answer, for a request sent right behind the load,
   * before its answer: the load answers the URL itself, and the host runs a database's requests
   * in the order they arrive.
   */
  static behindLoad(url: string): Database {
    return new Database(url);
  }

  async execute(query: string, values: unknown[] = []): Promise<QueryResult> {
    // The service answers the pair (rows affected, last inserted row id).
    const [rowsAffected, lastInsertId] = await invoke<[number, number | null]>("plugin:sql|execute", { db: this.path, query, values });
    return { rowsAffected, lastInsertId };
  }

  async select<T>(query: string, values: unknown[] = []): Promise<T> {
    return invoke<T>("plugin:sql|select", { db: this.path, query, values });
  }
}
