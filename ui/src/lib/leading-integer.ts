// Blanks, an optional sign, then hexadecimal digits after "0x"/"0X" or else decimal digits. A "0x"
// with no hexadecimal digit after it is read as the decimal 0 it begins with.
const LEADING_INTEGER = /^\s*([+-]?)(?:0[xX]([0-9a-fA-F]+)|(\d+))/;

/**
 * The integer a text begins with: blanks skipped, an optional sign, then "0x"/"0X" and hex digits
 * or decimal digits; reading stops at the first character that does not fit. Null when there is none.
 */
export function leadingInteger(text: string | null | undefined): number | null {
  if (text === null || text === undefined) return null;
  const match = LEADING_INTEGER.exec(String(text));
  if (!match) return null;
  const [, sign, hex, decimal] = match;
  const value = hex !== undefined ? parseInt(hex, 16) : parseInt(decimal, 10);
  return sign === "-" ? -value : value;
}
