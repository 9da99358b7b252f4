import type { BrowserConfig, StartArguments } from "../types";
import { leadingInteger } from "./leading-integer";

const present = (text: string | null | undefined): text is string =>
  text !== null && text !== undefined && text !== "";

/** The `start_browser` arguments of one row, with the registered extension folders. */
export function startArguments(row: BrowserConfig, extensionPaths: string[]): StartArguments {
  const args: StartArguments = {
    id: row.id,
    engine: row.engine,
    protocol: row.protocol ?? null,
    host: row.host ?? null,
    port: leadingInteger(row.port),
  };
  if (present(row.username)) args.username = row.username;
  if (present(row.password)) args.password = row.password;
  if (present(row.default_url)) args.defaultUrl = row.default_url;
  if (present(row.browser_debug_port)) args.browserDebugPort = leadingInteger(row.browser_debug_port);
  if (extensionPaths.length > 0) args.loadExtensions = extensionPaths.join(",");
  return args;
}
