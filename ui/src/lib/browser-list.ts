import type { BrowserRow } from "../types";
import { leadingInteger } from "./leading-integer";
import { parseCreatedAt } from "./created-at";

export type SortKey = "name" | "engine" | "tag" | "created_at" | "debugPort";
export type SortDirection = "asc" | "desc";
export interface SortState {
  key: SortKey;
  direction: SortDirection;
}

export const INITIAL_SORT: SortState = { key: "created_at", direction: "desc" };

/** The tags of a tag text: split at ",", each piece trimmed (empty pieces kept). */
export function splitTags(tag: string | null | undefined): string[] {
  if (!tag) return [];
  return tag.split(",").map((piece) => piece.trim());
}

const byCodeUnits = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

/** Every tag of every row, without empty pieces and duplicates, in UTF-16 code-unit order. */
export function collectTagOptions(rows: readonly { tag: string | null }[]): string[] {
  const tags = new Set<string>();
  for (const row of rows) for (const tag of splitTags(row.tag)) if (tag !== "") tags.add(tag);
  return [...tags].sort(byCodeUnits);
}

const collator = new Intl.Collator();

// Sort keys worked out once per row object, so a keystroke does not parse 10,000 dates again.
const createdAtCache = new WeakMap<object, number>();
function createdAtOf(row: BrowserRow): number {
  let value = createdAtCache.get(row);
  if (value === undefined) {
    value = parseCreatedAt(row.created_at);
    createdAtCache.set(row, value);
  }
  return value;
}

function comparatorFor(key: SortKey): (a: BrowserRow, b: BrowserRow) => number {
  switch (key) {
    case "debugPort":
      return (a, b) => (leadingInteger(a.browser_debug_port) ?? 0) - (leadingInteger(b.browser_debug_port) ?? 0);
    case "created_at":
      return (a, b) => {
        const ta = createdAtOf(a);
        const tb = createdAtOf(b);
        // A text that does not parse compares equal with everything.
        if (Number.isNaN(ta) || Number.isNaN(tb)) return 0;
        return ta - tb;
      };
    default:
      return (a, b) => collator.compare(a[key] ?? "", b[key] ?? "");
  }
}

/** The rows that pass the name search and the tag filter, stably sorted. */
export function filterAndSort(
  rows: readonly BrowserRow[],
  searchText: string,
  filterTags: readonly string[],
  sort: SortState,
): BrowserRow[] {
  if (rows.length === 0) return [];
  let result = rows.slice();
  if (searchText.trim() !== "") {
    const needle = searchText.toLowerCase();
    result = result.filter((row) => !!row.name && row.name.toLowerCase().includes(needle));
  }
  if (filterTags.length > 0) {
    const wanted = new Set(filterTags);
    result = result.filter((row) => splitTags(row.tag).some((tag) => wanted.has(tag)));
  }
  const compare = comparatorFor(sort.key);
  const sign = sort.direction === "desc" ? -1 : 1;
  // Array.prototype.sort is stable: rows that compare equal keep their order.
  return result.sort((a, b) => sign * compare(a, b));
}

/** The next sort after a click on a sortable header. */
export function nextSort(current: SortState, key: SortKey): SortState {
  const direction = current.key === key && current.direction === "asc" ? "desc" : "asc";
  return { key, direction };
}
