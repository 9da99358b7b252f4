import { invoke } from "../invoke";

// The host's number for the application data folder.
const APP_DATA_DIRECTORY = 14;

export function appDataDir(): Promise<string> {
  return invoke<string>("plugin:path|resolve_directory", { directory: APP_DATA_DIRECTORY });
}
