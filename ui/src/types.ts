/** One row of the table `browsers`; every stored value is a text or null. */
export interface BrowserConfig {
  id: string;
  name: string;
  engine: string;
  protocol: string | null;
  host: string | null;
  port: string | null;
  username: string | null;
  password: string | null;
  tag: string | null;
  default_url: string | null;
  browser_debug_port: string | null;
  created_at: string;
}

/** A record as the list reads it: without the user name, the password and the start page. */
export type BrowserListEntry = Omit<BrowserConfig, "username" | "password" | "default_url">;

/**
 * A row while the list shows it: the running state and the debug port's leading integer.
 * `fullRecords` adds the fields the list does not read, for a start, a check or an export.
 */
export interface BrowserRow extends BrowserListEntry {
  isRunning: boolean;
  debugPort: number | null;
}

type Text = string | null | undefined;

/** The instance form's values and the argument of addBrowser/updateBrowser. */
export interface BrowserFormValues {
  name?: Text;
  engine?: Text;
  useProxy: boolean;
  protocol?: Text;
  host?: Text;
  port?: Text;
  username?: Text;
  password?: Text;
  tag?: Text;
  tags?: string[];
  default_url?: Text;
  browser_debug_port?: Text;
}

export interface RunningBrowserInfo {
  debug_port: number;
  id: string;
}

export interface ProxyOptions {
  protocol: string;
  host: string;
  port: number | null;
  username?: string;
  password?: string;
}

export interface IPInfo {
  ip: string;
  city?: string | null;
  country?: string | null;
  country_name?: string | null;
}

/** A record as the workbook commands exchange it. */
export interface ExcelCommandData {
  id?: string | null;
  name: string;
  engine?: string | null;
  protocol?: string | null;
  host?: string | null;
  port?: string | null;
  username?: string | null;
  password?: string | null;
  tag?: string | null;
  default_url?: string | null;
  browser_debug_port?: string | null;
}

/** The argument object of `start_browser`. */
export interface StartArguments {
  id: string;
  engine: string;
  protocol: string | null;
  host: string | null;
  port: number | null;
  username?: string;
  password?: string;
  defaultUrl?: string;
  browserDebugPort?: number | null;
  loadExtensions?: string;
}
