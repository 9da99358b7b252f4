import type { AlertType } from "../components/alert-notify";
import type { BrowserFormValues, ExcelCommandData } from "../types";

/** The one notification at the end of a batch: counts of the successes and failures. */
export function batchNotice(
  succeeded: number,
  failed: number,
  texts: { mixed: (ok: number, bad: number) => string; allOk: (ok: number) => string; allFailed: string },
): { type: AlertType; message: string } {
  if (succeeded > 0 && failed > 0) return { type: "warning", message: texts.mixed(succeeded, failed) };
  if (succeeded > 0) return { type: "success", message: texts.allOk(succeeded) };
  return { type: "error", message: texts.allFailed };
}

/**
 * Runs `act` on each row in turn, one after the other; a failure is written to the console under
 * `consoleLine` and counted, and the batch goes on. Answers the ids that succeeded and the failures.
 */
export async function eachInTurn<Row extends { id: string }>(
  rows: readonly Row[],
  act: (row: Row) => Promise<unknown>,
  consoleLine: string,
  describe: (failure: unknown) => string,
): Promise<{ succeeded: string[]; failed: number }> {
  const succeeded: string[] = [];
  let failed = 0;
  for (const row of rows) {
    try {
      await act(row);
      succeeded.push(row.id);
    } catch (failure) {
      console.error(consoleLine, row.id, failure, describe(failure));
      failed++;
    }
  }
  return { succeeded, failed };
}

const filled = (text: string | null | undefined) => text !== null && text !== undefined && text !== "";

/** Imported records: those without an id are added, those with one update the row of that id. */
export function splitImport(records: readonly ExcelCommandData[]) {
  const additions: ExcelCommandData[] = [];
  const updates: (ExcelCommandData & { id: string })[] = [];
  for (const record of records) {
    if (filled(record.id)) updates.push(record as ExcelCommandData & { id: string });
    else additions.push(record);
  }
  return { additions, updates };
}

export function importedValues(record: ExcelCommandData): BrowserFormValues {
  return {
    name: record.name,
    engine: record.engine,
    useProxy: filled(record.protocol) && filled(record.host) && filled(record.port),
    protocol: record.protocol,
    host: record.host,
    port: record.port,
    username: record.username,
    password: record.password,
    tag: record.tag,
    default_url: record.default_url,
    browser_debug_port: record.browser_debug_port,
  };
}
