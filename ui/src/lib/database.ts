import { DATABASE_URL } from "../constants";
import Database from "../plugins/sql";

/**
 * The application's database, loaded afresh for every operation: the host keeps it open, so this
 * is cheap, and the page never holds a handle that could go stale.
 */
export async function connect(): Promise<Database> {
  try {
    return await Database.load(DATABASE_URL);
  } catch (failure) {
    console.error("Database connection error:", failure);
    throw failure;
  }
}

/**
 * A select sent together with the load rather than after its answer, so that a read started while
 * the page is busy (rendering the page it is for) reaches the host at once and not a round trip
 * later. When the load fails, its failure is the read's, as with connect().
 */
export async function selectOnLoad<T>(query: string): Promise<T> {
  const loaded = connect();
  const selected = Database.behindLoad(DATABASE_URL).select<T>(query);
  // Answered through `loaded` when the load fails: the select's own failure then goes unheard.
  selected.catch(() => {});
  await loaded;
  return selected;
}
