/** The message of an error raised inside the page, or undefined for a bare failure text. */
export function ownErrorMessage(failure: unknown): string | undefined {
  return failure instanceof Error ? failure.message : undefined;
}

/** What a notification shows: an own error's message, else the operation's fallback text. */
export function failureNotice(failure: unknown, fallback: string): string {
  return ownErrorMessage(failure) ?? fallback;
}

/** The message for a console entry: the failure's own message, or "未知错误". */
export function failureMessage(failure: unknown): string {
  return ownErrorMessage(failure) ?? "未知错误";
}

/** A copy of a record (or of each record) without its password, for console lines. */
export function withoutPassword<T extends object>(record: T): Omit<T, "password"> {
  const { password: _omitted, ...rest } = record as T & { password?: unknown };
  return rest;
}

export function allWithoutPassword<T extends object>(records: T[]): Omit<T, "password">[] {
  return records.map(withoutPassword);
}
