import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { addExtension, deleteExtension, getExtensionPaths, getExtensions } from "./use-extension";
import { installIpc } from "../test/fake-host";

const INSERT =
  "INSERT INTO extensions (id, name, version, description, path, icon, enabled) VALUES (?, ?, ?, ?, ?, ?, ?)";
const SELECT = "SELECT * FROM extensions";
const DELETE = "DELETE FROM extensions WHERE id = ?";

type Call = { cmd: string; args: Record<string, unknown> };

/**
 * The host's SQL service over an in-memory table. It knows only the exact statements,
 * and a failing command rejects the way the real host does (an error that invoke hands
 * on as its text).
 */
function installSqlHost(rows: Record<string, unknown>[] = []) {
  const calls: Call[] = [];
  const failing: Record<string, string> = {};
  const handle = (cmd: string, args: Record<string, unknown>) => {
    if (failing[cmd]) throw new Error(failing[cmd]);
    if (cmd === "plugin:sql|load") return args.db;
    const values = args.values as unknown[];
    if (cmd === "plugin:sql|select" && args.query === SELECT) return rows.map((row) => ({ ...row }));
    if (cmd === "plugin:sql|execute" && args.query === INSERT) {
      const [id, name, version, description, path, icon, enabled] = values;
      rows.push({ id, name, version, description, path, icon, enabled: enabled ? 1 : 0 });
      return [1, rows.length];
    }
    if (cmd === "plugin:sql|execute" && args.query === DELETE) {
      const before = rows.length;
      rows.splice(0, rows.length, ...rows.filter((row) => row.id !== values[0]));
      return [before - rows.length, 0];
    }
    throw new Error(`unexpected request ${cmd} ${String(args.query)}`);
  };
  installIpc(handle, calls);
  return { rows, calls, failing };
}

let consoleError: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  delete window.webkit;
});

describe("the extensions table", () => {
  it("adds a row with a new v4 id, empty optional texts and enabled, loading the database each time", async () => {
    const host = installSqlHost();
    await addExtension({ name: " Tab Tool ", path: "/ext/tab" });
    await addExtension({ name: "B", path: "/ext/b", version: "1.0", description: "d", icon: "i.png", isEnabled: false });

    const inserts = host.calls.filter((c) => c.cmd === "plugin:sql|execute");
    expect(inserts.map((c) => c.args.db)).toEqual(["sqlite:data_1.0.3.db", "sqlite:data_1.0.3.db"]);
    const [first, second] = inserts.map((c) => c.args.values as unknown[]);
    expect(first[0]).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(first.slice(1)).toEqual([" Tab Tool ", "", "", "/ext/tab", "", true]);
    expect(second.slice(1)).toEqual(["B", "1.0", "d", "/ext/b", "i.png", true]);
    expect(first[0]).not.toBe(second[0]);
    expect(host.calls.filter((c) => c.cmd === "plugin:sql|load")).toHaveLength(2);
  });

  it("lists every folder in row order, duplicates and disabled rows included", async () => {
    installSqlHost([
      { id: "1", name: "a", path: "/ext/a", enabled: 1 },
      { id: "2", name: "b", path: "/ext/b", enabled: 0 },
      { id: "3", name: "a again", path: "/ext/a", enabled: 1 },
    ]);
    expect(await getExtensionPaths()).toEqual(["/ext/a", "/ext/b", "/ext/a"]);
  });

  it("deletes only the row with that id, so a second row of the same folder stays", async () => {
    const host = installSqlHost([
      { id: "1", name: "a", path: "/ext/a" },
      { id: "2", name: "a", path: "/ext/a" },
    ]);
    await deleteExtension("1");
    expect((await getExtensions()).map((row) => row.id)).toEqual(["2"]);
    expect(await getExtensionPaths()).toEqual(["/ext/a"]);
    expect(host.calls.find((c) => c.args.query === DELETE)?.args.values).toEqual(["1"]);
  });

  it.each([
    { failing: "plugin:sql|load", run: () => getExtensions(), line: "Database connection error:" },
    { failing: "plugin:sql|select", run: () => getExtensionPaths(), line: "Error fetching extensions:" },
    { failing: "plugin:sql|execute", run: () => addExtension({ name: "a", path: "/a" }), line: "Error adding extension:" },
    { failing: "plugin:sql|execute", run: () => deleteExtension("1"), line: "Error deleting extension:" },
  ])("a failing $failing logs '$line' and fails with the host's text", async ({ failing, run, line }) => {
    const host = installSqlHost();
    host.failing[failing] = "database is locked";
    await expect(run()).rejects.toBe("database is locked");
    expect(consoleError).toHaveBeenCalledWith(line, "database is locked");
  });
});
