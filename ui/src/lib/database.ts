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
