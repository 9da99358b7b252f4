/**
 * The integer a text begins with: blanks skipped, an optional sign, then "0x"/"0X" and hex digits
 * or decimal digits; reading stops at the first character that does not fit. Null when there is none.
 */
export function leadingInteger(text: string | null | undefined): number | null {
  if (text === null || text === undefined) return null;
  const value = parseInt(String(text));
  return Number.isNaN(value) ? null : value;
}
