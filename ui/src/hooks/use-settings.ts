import { useMemo } from "react";
import { appDataDir } from "../plugins/path";
import { Store } from "../plugins/store";

const SETTINGS_FILE = "store.settings";
export const BROWSER_CACHE_PATH_KEY = "browser_cache_path";

// A fresh load per operation: the host keeps one store per file, so nothing goes stale.
async function withStore<T>(operation: (store: Store) => Promise<T>): Promise<T> {
  try {
    return await operation(await Store.load(SETTINGS_FILE));
  } catch (error) {
    console.error("Settings error:", error);
    throw error;
  }
}

export function setSetting(key: string, value: unknown): Promise<void> {
  return withStore(async (store) => {
    await store.set(key, value);
    await store.save();
  });
}

/**
 * The root folder of the instances' user-data folders. When none is stored yet,
 * the application data folder becomes the setting, as the native side would make it.
 */
export function getSettingBrowserCachePath(): Promise<string> {
  return withStore(async (store) => {
    if (await store.has(BROWSER_CACHE_PATH_KEY)) {
      return String(await store.get<unknown>(BROWSER_CACHE_PATH_KEY));
    }
    const folder = await appDataDir();
    await store.set(BROWSER_CACHE_PATH_KEY, folder);
    await store.save();
    return folder;
  });
}

export function useSettings() {
  return useMemo(() => ({ setSetting, getSettingBrowserCachePath }), []);
}
