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

// Made with the first comparison of texts: the page's engine loads its collation tables for it,
// which the default order (newest first) never needs.
let collator: Intl.Collator | undefined;
const compareTexts = (a: string, b: string) => (collator ??= new Intl.Collator()).compare(a, b);

// Values worked out once per row object (a load or a change of the running state makes new
// objects), so a keystroke neither lower-cases, splits nor parses 10,000 texts again.
const createdAtCache = new WeakMap<object, number>();
function createdAtOf(row: BrowserRow): number {
  let value = createdAtCache.get(row);
  if (value === undefined) {
    value = parseCreatedAt(row.created_at);
    createdAtCache.set(row, value);
  }
  return value;
}

const lowerNameCache = new WeakMap<object, string>();
/** The lower-cased name; "" for a row without a name, which no search keeps. */
function lowerNameOf(row: BrowserRow): string {
  let value = lowerNameCache.get(row);
  if (value === undefined) {
    value = row.name ? row.name.toLowerCase() : "";
    lowerNameCache.set(row, value);
  }
  return value;
}

const tagsCache = new WeakMap<object, readonly string[]>();
function tagsOf(row: BrowserRow): readonly string[] {
  let value = tagsCache.get(row);
  if (value === undefined) {
    value = splitTags(row.tag);
    tagsCache.set(row, value);
  }
  return value;
}

type SortValue = number | string;

function sortValueOf(row: BrowserRow, key: SortKey): SortValue {
  switch (key) {
    case "debugPort":
      return leadingInteger(row.browser_debug_port) ?? 0;
    case "created_at":
      return createdAtOf(row);
    default:
      return row[key] ?? "";
  }
}

function valueComparator(key: SortKey): (a: SortValue, b: SortValue) => number {
  switch (key) {
    case "debugPort":
      return (a, b) => (a as number) - (b as number);
    case "created_at":
      return (a, b) => {
        // A text that does not parse compares equal with everything.
        if (Number.isNaN(a) || Number.isNaN(b)) return 0;
        return (a as number) - (b as number);
      };
    default:
      return (a, b) => compareTexts(a as string, b as string);
  }
}

interface Keyed {
  row: BrowserRow;
  value: SortValue;
}

/**
 * A stable sort of the rows with each sort value read once; the comparisons are exactly those of
 * comparing the rows themselves, so the result is the same.
 */
function sortKeyed(rows: readonly BrowserRow[], sort: SortState): Keyed[] {
  const compare = valueComparator(sort.key);
  const sign = sort.direction === "desc" ? -1 : 1;
  const keyed = rows.map((row) => ({ row, value: sortValueOf(row, sort.key) }));
  // Array.prototype.sort is stable: rows that compare equal keep their order.
  return keyed.sort((a, b) => sign * compare(a.value, b.value));
}

function nameFilter(searchText: string): ((row: BrowserRow) => boolean) | null {
  if (searchText.trim() === "") return null;
  const needle = searchText.toLowerCase();
  return (row) => {
    const name = lowerNameOf(row);
    return name !== "" && name.includes(needle);
  };
}

function tagFilter(filterTags: readonly string[]): ((row: BrowserRow) => boolean) | null {
  if (filterTags.length === 0) return null;
  const wanted = new Set(filterTags);
  return (row) => tagsOf(row).some((tag) => wanted.has(tag));
}

/**
 * The rows in the sort's order, once for all the searches over them: the rows a search keeps, taken
 * in this order, are the rows it keeps sorted. Null when that does not hold: times that do not parse
 * compare equal with every other, which is no consistent order.
 */
export function presort(rows: readonly BrowserRow[], sort: SortState): BrowserRow[] | null {
  const keyed = sortKeyed(rows, sort);
  if (sort.key === "created_at" && keyed.some((entry) => Number.isNaN(entry.value))) return null;
  return keyed.map((entry) => entry.row);
}

/**
 * The rows that pass the name search and the tag filter, stably sorted; `presorted`, the rows'
 * `presort` for this sort, spares the sort.
 */
export function filterAndSort(
  rows: readonly BrowserRow[],
  searchText: string,
  filterTags: readonly string[],
  sort: SortState,
  presorted: readonly BrowserRow[] | null = null,
): BrowserRow[] {
  if (rows.length === 0) return [];
  let result: readonly BrowserRow[] = presorted ?? rows;
  const byName = nameFilter(searchText);
  if (byName) result = result.filter(byName);
  const byTag = tagFilter(filterTags);
  if (byTag) result = result.filter(byTag);
  if (presorted) return result === presorted ? [...result] : (result as BrowserRow[]);
  return sortKeyed(result, sort).map((entry) => entry.row);
}

/** The next sort after a click on a sortable header. */
export function nextSort(current: SortState, key: SortKey): SortState {
  const direction = current.key === key && current.direction === "asc" ? "desc" : "asc";
  return { key, direction };
}
