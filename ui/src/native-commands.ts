import { ListInParts, invoke } from "./invoke";
import type { ExcelCommandData, IPInfo, ProxyOptions, RunningBrowserInfo, StartArguments } from "./types";

/** The executable's path, or null when the engine is not found (any failure is swallowed). */
export async function findBrowser(engine: string): Promise<string | null> {
  try {
    return await invoke<string>("find_browser", { engine });
  } catch {
    return null;
  }
}

export function startBrowser(args: StartArguments): Promise<RunningBrowserInfo> {
  return invoke<RunningBrowserInfo>("start_browser", args as unknown as Record<string, unknown>);
}

export function stopBrowser(id: string): Promise<null> {
  return invoke<null>("stop_browser", { id });
}

export function getRunningBrowserList(): Promise<RunningBrowserInfo[]> {
  return invoke<RunningBrowserInfo[]>("get_running_browser_list", {});
}

export function pingProxy(options: ProxyOptions): Promise<IPInfo> {
  return invoke<IPInfo>("ping", { options });
}

// The fields the workbook takes from a row, in the order in which the command also reads a record
// given as the array of its values.
const EXCEL_FIELDS = [
  "id", "name", "engine", "protocol", "host", "port", "username", "password", "tag", "default_url", "browser_debug_port",
] as const satisfies readonly (keyof ExcelCommandData)[];

type ExcelRow = Partial<Record<(typeof EXCEL_FIELDS)[number], unknown>>;

const excelValues = (rows: readonly ExcelRow[]) => rows.map((row) => EXCEL_FIELDS.map((field) => row[field] ?? null));

async function* excelValuesInTurn(batches: AsyncIterable<readonly ExcelRow[]>) {
  for await (const rows of batches) yield excelValues(rows);
}

/**
 * Writes the rows to an .xlsx file; an empty list writes the template. Each row goes as the array
 * of the fields the workbook takes: a whole list is then less than half the text, which both sides
 * write and read several times faster than as objects (whose other fields the command ignores).
 * Rows given in batches, as they are read, go out as they come: the request is on its way while
 * the last of them are still being read.
 */
export function exportExcel(path: string, data: readonly ExcelRow[] | AsyncIterable<readonly ExcelRow[]>): Promise<null> {
  if (Symbol.asyncIterator in data) return invoke<null>("export_excel", { path, data: new ListInParts(excelValuesInTurn(data)) });
  return invoke<null>("export_excel", { path, data: excelValues(data) });
}

export function importExcel(path: string): Promise<ExcelCommandData[]> {
  return invoke<ExcelCommandData[]>("import_excel", { path });
}

export function nativeOpen(url: string): Promise<null> {
  return invoke<null>("native_open", { url });
}

export function protectSecret(text: string): Promise<string> {
  return invoke<string>("protect_secret", { text });
}

export function unprotectSecret(text: string): Promise<string> {
  return invoke<string>("unprotect_secret", { text });
}
