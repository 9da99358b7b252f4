export const PAGE_SIZE_OPTIONS = [10, 20, 30, 50, 100] as const;
export const DEFAULT_PAGE_SIZE = 10;

export function pageCount(total: number, pageSize: number): number {
  return Math.max(1, Math.ceil(total / pageSize));
}

/** The page that keeps the first row shown on screen after a change of the page size. */
export function pageAfterSizeChange(currentPage: number, oldSize: number, newSize: number): number {
  const firstIndex = (currentPage - 1) * oldSize;
  return Math.floor(firstIndex / newSize) + 1;
}

export function pageSlice<T>(rows: readonly T[], currentPage: number, pageSize: number): T[] {
  const start = (currentPage - 1) * pageSize;
  return rows.slice(start, start + pageSize);
}

export function footerText(currentPage: number, pageSize: number, total: number): string {
  const first = (currentPage - 1) * pageSize + 1;
  const last = Math.min(currentPage * pageSize, total);
  return `显示 ${first}-${last} 条， 共 ${total} 条`;
}

/**
 * A stored page size or page: a positive whole number, else null (the initial value stays).
 * The page writes only such numbers; anything else was edited by hand or is damaged.
 */
export function readStoredPositive(text: string | null, allowed?: readonly number[]): number | null {
  if (text === null || text === "") return null;
  const value = Number(text);
  if (!Number.isInteger(value) || value < 1) return null;
  if (allowed && !allowed.includes(value)) return null;
  return value;
}
