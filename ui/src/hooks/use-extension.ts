import { useMemo } from "react";
import { connect } from "../lib/database";

/** One registered unpacked extension, a row of the table `extensions`. */
export interface BrowserExtension {
  id: string;
  name: string;
  version: string | null;
  description: string | null;
  path: string;
  icon: string | null;
  enabled: number | boolean | null;
  update_at: string | null;
  created_at: string | null;
}

export interface NewExtension {
  name: string;
  path: string;
  version?: string;
  description?: string;
  icon?: string;
  isEnabled?: boolean;
}

export async function getExtensions(): Promise<BrowserExtension[]> {
  const db = await connect();
  try {
    return await db.select<BrowserExtension[]>("SELECT * FROM extensions", []);
  } catch (error) {
    console.error("Error fetching extensions:", error);
    throw error;
  }
}

export async function addExtension(extension: NewExtension): Promise<number | null> {
  const db = await connect();
  try {
    const result = await db.execute(
      "INSERT INTO extensions (id, name, version, description, path, icon, enabled) VALUES (?, ?, ?, ?, ?, ?, ?)",
      [
        crypto.randomUUID(),
        extension.name,
        extension.version || "",
        extension.description || "",
        extension.path,
        extension.icon || "",
        extension.isEnabled || true,
      ],
    );
    return result.lastInsertId;
  } catch (error) {
    console.error("Error adding extension:", error);
    throw error;
  }
}

export async function deleteExtension(id: string): Promise<void> {
  const db = await connect();
  try {
    await db.execute("DELETE FROM extensions WHERE id = ?", [id]);
  } catch (error) {
    console.error("Error deleting extension:", error);
    throw error;
  }
}

/** The folders of every registered extension, in row order; enabled or not, duplicates kept. */
export async function getExtensionPaths(): Promise<string[]> {
  const rows = await getExtensions();
  return rows.map((row) => row.path);
}

export function useExtension() {
  // The operations hold no state; stable identities let callers name them in effects.
  return useMemo(
    () => ({ getExtensions, addExtension, deleteExtension, getExtensionPaths }),
    [],
  );
}
