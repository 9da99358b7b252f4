export interface SavedSearch {
  id: string;
  searchQuery: string;
  selectedTags: string[];
  createdAt: string;
}

export const SAVED_SEARCHES_KEY = "savedSearches";

const byCodeUnits = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

/** The id of a saved search: a 31-hash of its normalised key, as absolute lower-case hex. */
export function savedSearchId(searchText: string, tags: readonly string[]): string {
  const key = `${searchText.trim().toLowerCase()}|${[...tags].sort(byCodeUnits).join(",")}`;
  let h = 0;
  for (let i = 0; i < key.length; i++) h = (Math.imul(31, h) + key.charCodeAt(i)) | 0;
  // Math.abs of -2^31 is 2^31, which prints as 80000000.
  return Math.abs(h).toString(16);
}

export function readSavedSearches(): SavedSearch[] {
  const text = localStorage.getItem(SAVED_SEARCHES_KEY);
  if (!text) return [];
  try {
    const parsed: unknown = JSON.parse(text);
    return Array.isArray(parsed) ? (parsed as SavedSearch[]) : [];
  } catch (error) {
    console.error("加载已保存的搜索条件时出错:", error);
    return [];
  }
}

export function writeSavedSearches(list: readonly SavedSearch[]) {
  localStorage.setItem(SAVED_SEARCHES_KEY, JSON.stringify(list));
}

export type SaveOutcome = "empty" | "moved" | "saved";

/** Saves a search at the front of the stored list, or moves its existing entry there. */
export function saveSearchEntry(searchText: string, tags: readonly string[], now = new Date()): SaveOutcome {
  if (searchText === "" && tags.length === 0) return "empty";
  const id = savedSearchId(searchText, tags);
  const list = readSavedSearches();
  const existing = list.findIndex((entry) => entry.id === id);
  if (existing >= 0) {
    const [entry] = list.splice(existing, 1);
    writeSavedSearches([entry, ...list]);
    return "moved";
  }
  const entry: SavedSearch = { id, searchQuery: searchText, selectedTags: [...tags], createdAt: now.toISOString() };
  writeSavedSearches([entry, ...list]);
  return "saved";
}
