const STORED_FORM = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2}):(\d{2})$/;
const SHIFT_MS = 8 * 60 * 60 * 1000;

/** Whether the web view reads the text as a date-time at all (a month 13 or a minute 60 it does not). */
const platformParses = (text: string) => !Number.isNaN(new Date(text).getTime());

/**
 * The time of a created_at text in milliseconds, the stored form YYYY-MM-DD HH:MM:SS read as local
 * time; NaN when the text does not parse.
 */
export function parseCreatedAt(text: string | null | undefined): number {
  if (!text) return NaN;
  const match = STORED_FORM.exec(text);
  if (match) {
    if (!platformParses(text)) return NaN;
    const [, y, mo, d, h, mi, s] = match.map(Number);
    return new Date(y, mo - 1, d, h, mi, s).getTime();
  }
  return new Date(text).getTime();
}

const pad2 = (value: number) => String(value).padStart(2, "0");

/**
 * The stored UTC time shown as UTC+8 in the form year/month/day hh:mm:ss, whatever the machine's
 * time zone. An empty text gives an empty text; a text that does not parse is shown as it is.
 */
export function formatCreatedAt(text: string | null | undefined): string {
  if (!text) return "";
  const match = STORED_FORM.exec(text);
  if (match) {
    if (!platformParses(text)) return text;
    // Wall-clock arithmetic, so no daylight-saving change of the local zone can shift the result.
    const [, y, mo, d, h, mi, s] = match.map(Number);
    const t = new Date(Date.UTC(y, mo - 1, d, h, mi, s) + SHIFT_MS);
    if (Number.isNaN(t.getTime())) return text;
    return `${t.getUTCFullYear()}/${t.getUTCMonth() + 1}/${t.getUTCDate()} ${pad2(t.getUTCHours())}:${pad2(t.getUTCMinutes())}:${pad2(t.getUTCSeconds())}`;
  }
  const parsed = new Date(text);
  if (Number.isNaN(parsed.getTime())) return text;
  const t = new Date(parsed.getTime() + SHIFT_MS);
  return `${t.getFullYear()}/${t.getMonth() + 1}/${t.getDate()} ${pad2(t.getHours())}:${pad2(t.getMinutes())}:${pad2(t.getSeconds())}`;
}
