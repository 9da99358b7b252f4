import { useCallback, useMemo, useState } from "react";
import type Database from "../plugins/sql";
import { connect, selectOnLoad } from "../lib/database";
import { invokeEach } from "../invoke";
import { protectSecret, unprotectSecret } from "../native-commands";
import { failureMessage, withoutPassword } from "../lib/failure";
import type { BrowserConfig, BrowserFormValues, BrowserListEntry } from "../types";

// The list reads only what it shows, filters and sorts by: the user name, the password and the
// start page, a third of a record's text and more, are read for the few rows that a start, a
// check or an export needs.
const SELECT_LIST =
  "SELECT id, name, engine, protocol, host, port, tag, browser_debug_port, created_at FROM browsers ORDER BY created_at DESC";
const SELECT_ONE = "SELECT * FROM browsers WHERE id = $1";
const INSERT = `INSERT INTO browsers (id, name, engine, protocol, host, port, username, password, tag, default_url, browser_debug_port)
      VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11)`;
const UPDATE = `UPDATE browsers
      SET name = $1, engine = $2, protocol = $3, host = $4, port = $5, username = $6, password = $7,
          tag = $8, default_url = $9, browser_debug_port = $10
      WHERE id = $11`;
const DELETE = "DELETE FROM browsers WHERE id = $1";
const COUNT = "SELECT COUNT(*) as count FROM browsers";

type Text = string | null | undefined;

const orNull = (text: Text) => (text === undefined ? null : text);
const emptyAsNull = (text: Text) => (text === undefined || text === null || text === "" ? null : text);

async function protectedPassword(password: Text): Promise<string | null> {
  if (typeof password === "string" && password !== "") return protectSecret(password);
  return orNull(password);
}

/** Parameters 2 to 11 of the INSERT, 1 to 10 of the UPDATE; proxy fields only with a proxy. */
async function recordParameters(values: BrowserFormValues): Promise<unknown[]> {
  const proxy = values.useProxy
    ? [orNull(values.protocol), orNull(values.host), orNull(values.port), orNull(values.username), await protectedPassword(values.password)]
    : [null, null, null, null, null];
  return [
    values.name ?? null,
    values.engine ?? null,
    ...proxy,
    emptyAsNull(values.tag),
    emptyAsNull(values.default_url),
    emptyAsNull(values.browser_debug_port),
  ];
}

/** The row with its stored password turned back; a password that cannot be turned back is dropped. */
export async function revealPassword<Row extends { password: string | null }>(row: Row): Promise<Row> {
  if (typeof row.password !== "string" || row.password === "") return row;
  try {
    return { ...row, password: await unprotectSecret(row.password) };
  } catch {
    return { ...row, password: null };
  }
}

type FullRecord<Row extends BrowserListEntry> = Row & BrowserConfig;
type HiddenFields = Pick<BrowserConfig, "username" | "password" | "default_url">;

// The ids travel as one JSON array in one parameter: any number of them in one statement, with no
// regard to SQLite's limit on bound variables. One row comes back per id, in the ids' order (all
// null for a record deleted since the list was read), so the rows need not name their ids.
const SELECT_HIDDEN = `SELECT browsers.username, browsers.password, browsers.default_url
      FROM json_each($1) AS listed LEFT JOIN browsers ON browsers.id = listed.value ORDER BY listed.key`;

/** Each non-empty stored password turned back in place, in one message; one that cannot be is dropped (null). */
async function revealPasswords(rows: HiddenFields[]): Promise<void> {
  const hidden = rows.filter((row) => typeof row.password === "string" && row.password !== "");
  const outcomes = await invokeEach<string>("unprotect_secret", hidden.map((row) => ({ text: row.password })));
  hidden.forEach((row, index) => {
    const outcome = outcomes[index];
    row.password = outcome && outcome.error === undefined && typeof outcome.value === "string" ? outcome.value : null;
  });
}

// Rows completed per select and per message of reveals (a few hundred kilobytes each way): the
// selects, their replies, the reveals and an export's request of a long list then run side by side,
// each on its own side of the window, instead of one after another.
const RECORDS_PER_SELECT = 10000;

/** The rows with the fields the list does not read, their passwords turned back: one select, one message of reveals. */
async function completed<Row extends BrowserListEntry>(db: Database, rows: readonly Row[]): Promise<FullRecord<Row>[]> {
  const stored = await db.select<HiddenFields[]>(SELECT_HIDDEN, [JSON.stringify(rows.map((row) => row.id))]);
  await revealPasswords(stored);
  // A record deleted since the list was read starts, checks and exports as the list shows it.
  return rows.map((row, index) => {
    const found = stored[index];
    return { ...row, username: found?.username ?? null, password: found?.password ?? null, default_url: found?.default_url ?? null };
  });
}

/**
 * List rows completed with the fields the list does not read (user name, start page) and their
 * passwords turned back, ten thousand at a time in the rows' order, each batch as soon as it and
 * those before it are in: all the selects go out at once, and an export writes the first batch
 * while the others are still read.
 */
export async function* fullRecordsInTurn<Row extends BrowserListEntry>(rows: readonly Row[]): AsyncGenerator<FullRecord<Row>[]> {
  if (rows.length === 0) return;
  const db = await connect();
  const batches: Promise<FullRecord<Row>[]>[] = [];
  for (let at = 0; at < rows.length; at += RECORDS_PER_SELECT) batches.push(completed(db, rows.slice(at, at + RECORDS_PER_SELECT)));
  // Each failure is taken up in its turn below; one that comes before its turn is not unhandled.
  for (const batch of batches) batch.catch(() => {});
  // Let go of each batch once handed on: an export holds no more of the list than it is writing.
  for (let batch = batches.shift(); batch; batch = batches.shift()) yield await batch;
}

/** All the rows completed as fullRecordsInTurn() completes them, for a start, a proxy check or an export. */
export async function fullRecords<Row extends BrowserListEntry>(rows: readonly Row[]): Promise<FullRecord<Row>[]> {
  const all: FullRecord<Row>[][] = [];
  for await (const batch of fullRecordsInTurn(rows)) all.push(batch);
  return all.flat();
}

export function useBrowsers() {
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);

  // Loading/error upkeep shared by every operation but getLastId.
  const track = useCallback(async <T,>(work: () => Promise<T>, onFailure: (failure: unknown) => T): Promise<T> => {
    setLoading(true);
    setError(null);
    try {
      return await work();
    } catch (failure) {
      setError(failureMessage(failure));
      return onFailure(failure);
    } finally {
      setLoading(false);
    }
  }, []);
  const run = useCallback(
    <T,>(body: (db: Database) => Promise<T>, onFailure: (failure: unknown) => T) => track(async () => body(await connect()), onFailure),
    [track],
  );

  // The select goes out behind the load without waiting for its answer: entering the list, the
  // page is busy drawing itself, and the load's answer would wait for it before the select could go.
  const getBrowsers = useCallback(
    () =>
      track(
        () => selectOnLoad<BrowserListEntry[]>(SELECT_LIST),
        (failure) => {
          console.error("Load browsers error:", failure);
          return [] as BrowserListEntry[];
        },
      ),
    [track],
  );

  const getBrowserDetail = useCallback(
    (id: string) =>
      run<BrowserConfig | null>(
        async (db) => {
          const rows = await db.select<BrowserConfig[]>(SELECT_ONE, [id]);
          if (!rows || rows.length === 0) return null;
          return revealPassword(rows[0]);
        },
        () => null,
      ),
    [run],
  );

  const addBrowser = useCallback(
    (values: BrowserFormValues) =>
      run(
        async (db) => {
          console.log("[BROWSER] Adding new browser:", withoutPassword(values));
          const id = crypto.randomUUID();
          console.log("[BROWSER] Generated UUID:", id);
          const result = await db.execute(INSERT, [id, ...(await recordParameters(values))]);
          console.log("[BROWSER] Insert result:", { lastInsertId: result.lastInsertId, rowsAffected: result.rowsAffected });
          return result.lastInsertId;
        },
        (failure) => {
          console.error("[BROWSER] Add failed:", { error: failure, message: failureMessage(failure), data: withoutPassword(values) });
          throw failure;
        },
      ),
    [run],
  );

  const updateBrowser = useCallback(
    (id: string, values: BrowserFormValues) =>
      run<void>(
        async (db) => {
          await db.execute(UPDATE, [...(await recordParameters(values)), id]);
        },
        (failure) => {
          throw failure;
        },
      ),
    [run],
  );

  const deleteBrowser = useCallback(
    (id: string) =>
      run<void>(
        async (db) => {
          await db.execute(DELETE, [id]);
        },
        (failure) => {
          throw failure;
        },
      ),
    [run],
  );

  const getLastId = useCallback(async (): Promise<number> => {
    try {
      const db = await connect();
      const rows = await db.select<{ count: number }[]>(COUNT);
      return Number(rows?.[0]?.count ?? 0);
    } catch (failure) {
      console.error("[BROWSER] Get last ID failed:", failure);
      return 0;
    }
  }, []);

  return useMemo(
    () => ({ loading, error, getBrowsers, getBrowserDetail, addBrowser, updateBrowser, deleteBrowser, getLastId }),
    [loading, error, getBrowsers, getBrowserDetail, addBrowser, updateBrowser, deleteBrowser, getLastId],
  );
}
