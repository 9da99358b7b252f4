const ALLOWED = /^[A-Za-z0-9\u4e00-\u9fa5\s-]+$/;

export type TagCheck = { tag: string } | { error: string } | null;

/** Whether a typed text may join the chosen tags: the tag to add, an error, or null for a blank text. */
export function checkNewTag(text: string, chosen: readonly string[]): TagCheck {
  const tag = text.trim();
  if (tag === "") return null;
  if (!ALLOWED.test(tag)) return { error: "标签只能包含中文、英文、数字、空格和短横线" };
  if (chosen.includes(tag)) return { error: `标签 "${tag}" 已存在` };
  return { tag };
}

export interface SuggestionEntry {
  value: string;
  /** The typed text itself, offered last when nothing equals it. */
  isNew: boolean;
}

export function visibleSuggestions(suggestions: readonly string[], chosen: readonly string[], typed: string): SuggestionEntry[] {
  const open = suggestions.filter((s) => !chosen.includes(s));
  const trimmed = typed.trim();
  if (trimmed === "") return open.map((value) => ({ value, isNew: false }));
  const needle = typed.toLowerCase();
  const entries = open.filter((s) => s.toLowerCase().includes(needle)).map((value) => ({ value, isNew: false }));
  const lower = trimmed.toLowerCase();
  const known = suggestions.some((s) => s.toLowerCase() === lower) || chosen.some((c) => c.toLowerCase() === lower);
  if (!known) entries.push({ value: trimmed, isNew: true });
  return entries;
}

/** The stored suggestions: a JSON array of texts, duplicates dropped (first kept). */
export function readStoredSuggestions(storageKey: string): string[] {
  try {
    // Reading the storage itself may fail (storage turned off); that counts as unreadable too.
    const text = localStorage.getItem(storageKey);
    if (text === null) return [];
    const parsed: unknown = JSON.parse(text);
    if (!Array.isArray(parsed)) throw new TypeError("not a list of tags");
    return [...new Set(parsed.filter((item): item is string => typeof item === "string"))];
  } catch (error) {
    console.error("读取本地存储标签失败:", error);
    return [];
  }
}
