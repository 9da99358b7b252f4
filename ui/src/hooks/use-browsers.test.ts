import { act, renderHook, waitFor } from "@testing-library/react";
import { fullRecords, fullRecordsInTurn, useBrowsers } from "./use-browsers";
import { exportExcel } from "../native-commands";
import { fakeHostPerTest, protect } from "../test/fake-host";

const host = fakeHostPerTest();

const proxyValues = {
  name: "n1", engine: "chrome", useProxy: true, protocol: "http", host: "10.0.0.1", port: "8080",
  username: "", password: "secret", tag: "", tags: ["x"], default_url: "", browser_debug_port: "",
};

describe("useBrowsers", () => {
  it("inserts with a fresh UUID, the protected password and nulls for empty optional texts", async () => {
    const { result } = renderHook(() => useBrowsers());
    await act(() => result.current.addBrowser(proxyValues));
    const [insert] = host().calls("plugin:sql|execute");
    expect(insert.db).toBe("sqlite:data_1.0.3.db");
    expect(insert.query).toBe(
      "INSERT INTO browsers (id, name, engine, protocol, host, port, username, password, tag, default_url, browser_debug_port)\n      VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11)",
    );
    const values = insert.values as unknown[];
    expect(values[0]).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(values.slice(1)).toEqual(["n1", "chrome", "http", "10.0.0.1", "8080", "", protect("secret"), null, null, null]);
    // No console line carries the password.
    const logged = JSON.stringify([...vi.mocked(console.log).mock.calls, ...vi.mocked(console.error).mock.calls]);
    expect(logged).not.toContain("secret");
    expect(host().browsers[0].password).toMatch(/^enc1:/);
  });

  it("stores null in every proxy column without a proxy, and null for a missing user name", async () => {
    const { result } = renderHook(() => useBrowsers());
    await act(() => result.current.addBrowser({ ...proxyValues, useProxy: false, tag: "a,b", default_url: "https://x", browser_debug_port: "9222" }));
    await act(() => result.current.addBrowser({ ...proxyValues, username: undefined, password: "" }));
    const [first, second] = host().calls("plugin:sql|execute").map((c) => (c.values as unknown[]).slice(3));
    expect(first).toEqual([null, null, null, null, null, "a,b", "https://x", "9222"]);
    expect(second.slice(0, 5)).toEqual(["http", "10.0.0.1", "8080", null, ""]);
    expect(host().calls("protect_secret")).toHaveLength(0);
  });

  it("writes nothing when protecting the password fails", async () => {
    host().fail("protect_secret", "no key");
    const { result } = renderHook(() => useBrowsers());
    let failure: unknown;
    await act(async () => {
      failure = await result.current.addBrowser(proxyValues).catch((e: unknown) => e);
    });
    expect(failure).toBe("no key");
    expect(host().calls("plugin:sql|execute")).toHaveLength(0);
    expect(result.current.error).toBe("未知错误");
    expect(console.error).toHaveBeenCalledWith("[BROWSER] Add failed:", expect.objectContaining({ error: "no key", message: "未知错误" }));
  });

  it("updates the ten fields then the id, keeping id and creation time", async () => {
    host().addRow({ id: "k1", name: "old" });
    const { result } = renderHook(() => useBrowsers());
    await act(() => result.current.updateBrowser("k1", { ...proxyValues, useProxy: false, name: "new" }));
    const [update] = host().calls("plugin:sql|execute");
    expect(String(update.query)).toMatch(/^UPDATE browsers\s+SET name = \$1, engine = \$2, protocol = \$3, host = \$4, port = \$5, username = \$6, password = \$7,\s+tag = \$8, default_url = \$9, browser_debug_port = \$10\s+WHERE id = \$11$/);
    expect(update.values).toEqual(["new", "chrome", null, null, null, null, null, null, null, null, "k1"]);
  });

  it("reads the list without user names, passwords and start pages; completes the rows asked for, concurrently, dropping a password that cannot be turned back", async () => {
    host().addRow({ id: "a", name: "a", username: "ua", password: protect("pa"), default_url: "https://a.example" });
    host().addRow({ id: "b", name: "b", username: "ub", password: "enc1:@@@" });
    host().addRow({ id: "c", name: "c", password: "" });
    host().addRow({ id: "d", name: "d", password: protect("pd") });
    let inFlight = 0;
    let maxInFlight = 0;
    host().on("unprotect_secret", async (args) => {
      inFlight++;
      maxInFlight = Math.max(maxInFlight, inFlight);
      await new Promise((resolve) => setTimeout(resolve, 5));
      inFlight--;
      const text = String(args.text);
      if (text === protect("pa")) return "pa";
      throw "unprotect failed";
    });
    const { result } = renderHook(() => useBrowsers());
    let rows: Awaited<ReturnType<typeof result.current.getBrowsers>> = [];
    await act(async () => {
      rows = await result.current.getBrowsers();
    });
    expect(rows.map((r) => r.id)).toEqual(["d", "c", "b", "a"]);
    for (const row of rows) expect(Object.keys(row).sort()).toEqual(["browser_debug_port", "created_at", "engine", "host", "id", "name", "port", "protocol", "tag"]);
    expect(host().calls("unprotect_secret")).toHaveLength(0);
    // A record deleted since the list was read keeps what the list shows.
    host().browsers = host().browsers.filter((r) => r.id !== "c");
    const full = await fullRecords(rows.slice(1).map((row) => ({ ...row, isRunning: true })));
    expect(full.map((r) => [r.id, r.username, r.password, r.default_url, r.isRunning])).toEqual([
      ["c", null, null, null, true],
      ["b", "ub", null, null, true],
      ["a", "ua", "pa", "https://a.example", true],
    ]);
    expect(maxInFlight).toBe(2);
    expect(result.current.error).toBeNull();
  });

  it("completes many rows in a handful of messages, not two round trips per row", async () => {
    const count = 300;
    for (let i = 0; i < count; i++) {
      host().addRow({ id: `r${i}`, name: `n${i}`, username: `u${i}`, password: i % 3 === 0 ? "" : protect(`p${i}`), default_url: `https://${i}.example` });
    }
    host().addRow({ id: "bad", name: "bad", password: "enc1:@@@" });
    const { result } = renderHook(() => useBrowsers());
    let rows: Awaited<ReturnType<typeof result.current.getBrowsers>> = [];
    await act(async () => {
      rows = await result.current.getBrowsers();
    });
    // A row deleted since the list was read keeps what the list shows.
    host().browsers = host().browsers.filter((r) => r.id !== "r7");
    const post = vi.spyOn(window.webkit!.messageHandlers!.ipc!, "postMessage");
    const full = await fullRecords(rows);
    expect(full.map((r) => r.id)).toEqual(rows.map((r) => r.id));
    const expected = (id: string) => {
      const i = Number(id.slice(1));
      if (id === "bad") return [null, null, null];
      if (id === "r7") return [null, null, null];
      return [`u${i}`, i % 3 === 0 ? "" : `p${i}`, `https://${i}.example`];
    };
    expect(full.map((r) => [r.username, r.password, r.default_url])).toEqual(full.map((r) => expected(r.id)));
    expect(post.mock.calls.length).toBeLessThanOrEqual(4);
  });

  describe("an export of a long list", () => {
    // Three selects' worth of rows, several messages of request text.
    const count = 25000;
    const listed = () => {
      for (let i = 0; i < count; i++) {
        host().addRow({
          id: `r${i}`, name: `实例${i}😀`, protocol: "socks5", host: "10.0.0.1", port: "1080", username: `u${i}`,
          password: i % 5 === 0 ? "" : protect(`p${i}`), tag: "甲,乙", default_url: `https://${i}.example/${"x".repeat(100)}`,
        });
      }
      return host().browsers.map(({ username, password, default_url, ...row }) => ({ ...row, isRunning: false, debugPort: undefined }));
    };
    const isSelectOf = (args: Record<string, unknown>, id: string) => String(args.query).includes("json_each") && (JSON.parse(String((args.values as unknown[])[0])) as string[]).includes(id);

    it("sends the request as the records are completed; the native side joins the whole request, deleted records as nulls", async () => {
      const rows = listed();
      host().browsers = host().browsers.filter((r) => r.id !== "r7" && r.id !== "r24999");
      host().on("export_excel", () => null);
      let answerLast!: () => void;
      const lastAnswered = new Promise<void>((resolve) => (answerLast = resolve));
      host().on("plugin:sql|select", async (args) => {
        if (isSelectOf(args, "r24998")) await lastAnswered;
        return host().handle("plugin:sql|select", args);
      });
      const post = vi.spyOn(window.webkit!.messageHandlers!.ipc!, "postMessage");
      const exported = exportExcel("/tmp/out.xlsx", fullRecordsInTurn(rows));
      // The request is on its way while the last records are still read.
      await vi.waitFor(() => expect(post.mock.calls.some(([m]) => m.startsWith("ipc:piece"))).toBe(true), { timeout: 10000 });
      answerLast();
      await exported;
      const values = rows.map((row, i) => {
        const gone = row.id === "r7" || row.id === "r24999";
        const hidden = gone ? [null, null, null] : [`u${i}`, i % 5 === 0 ? "" : `p${i}`, `https://${i}.example/${"x".repeat(100)}`];
        return [row.id, row.name, "chrome", "socks5", "10.0.0.1", "1080", hidden[0], hidden[1], "甲,乙", hidden[2], null];
      });
      expect(host().wire.texts.at(-1)).toBe(JSON.stringify({ cmd: "export_excel", args: { path: "/tmp/out.xlsx", data: values } }));
      expect(post.mock.calls.filter(([m]) => m.startsWith("ipc:piece")).length).toBeGreaterThanOrEqual(4);
    });

    it.each([
      ["a select", "plugin:sql|select", "r10000", "database is locked"],
      ["a message of reveals", "ipc:each", "r20001", "unprotect_secret: the engine is gone"],
    ])("fails with the text of %s failing after some of the request went, leaving nothing pending", async (_, cmd, id, text) => {
      const rows = listed();
      host().on("export_excel", () => null);
      // The failing select names the id among its batch's; the failing reveals begin with its password.
      host().on(cmd, (args) => {
        if (cmd === "plugin:sql|select" ? isSelectOf(args, id) : (args.each as { text: string }[])[0]?.text === protect(`p${id.slice(1)}`)) throw text;
        return host().handle(cmd, args);
      });
      const post = vi.spyOn(window.webkit!.messageHandlers!.ipc!, "postMessage");
      await expect(exportExcel("/tmp/out.xlsx", fullRecordsInTurn(rows))).rejects.toBe(text);
      expect(post.mock.calls.filter(([m]) => m.startsWith("ipc:piece") && / more\n/.test(m.slice(0, 30))).length).toBeGreaterThan(0);
      expect(host().wire.unfinished.size).toBe(0);
      expect(host().calls("export_excel")).toEqual([]);
    });
  });

  it("sends the list's select right behind the load, before the load has answered", async () => {
    host().addRow({ id: "a", name: "a" });
    let answerLoad!: () => void;
    const loadAnswered = new Promise<void>((resolve) => (answerLoad = resolve));
    host().on("plugin:sql|load", async (args) => {
      await loadAnswered;
      return args.db;
    });
    const { result } = renderHook(() => useBrowsers());
    let read!: ReturnType<typeof result.current.getBrowsers>;
    act(() => {
      read = result.current.getBrowsers();
    });
    await waitFor(() => expect(host().calls("plugin:sql|select")).toEqual([expect.objectContaining({ db: "sqlite:data_1.0.3.db" })]));
    expect(result.current.loading).toBe(true);
    answerLoad();
    let rows: Awaited<typeof read> = [];
    await act(async () => {
      rows = await read;
    });
    expect(rows.map((row) => row.id)).toEqual(["a"]);
  });

  it("absorbs read failures into fallbacks and sets the error text", async () => {
    host().fail("plugin:sql|load", "database is locked");
    const { result } = renderHook(() => useBrowsers());
    let outcome: unknown[] = [];
    await act(async () => {
      outcome = [await result.current.getBrowsers(), await result.current.getBrowserDetail("x"), await result.current.getLastId()];
    });
    expect(outcome).toEqual([[], null, 0]);
    expect(result.current.error).toBe("未知错误");
    expect(result.current.loading).toBe(false);
    expect(console.error).toHaveBeenCalledWith("Database connection error:", "database is locked");
    expect(console.error).toHaveBeenCalledWith("Load browsers error:", "database is locked");
    expect(console.error).toHaveBeenCalledWith("[BROWSER] Get last ID failed:", "database is locked");
  });

  it("gives null for a missing row with no error, the row count, and passes a delete failure on", async () => {
    host().addRow({ id: "k1", name: "n" });
    const { result } = renderHook(() => useBrowsers());
    await act(async () => {
      expect(await result.current.getBrowserDetail("none")).toBeNull();
      expect(await result.current.getLastId()).toBe(1);
    });
    expect(result.current.error).toBeNull();
    host().fail("plugin:sql|execute", "disk I/O error");
    await act(async () => {
      await expect(result.current.deleteBrowser("k1")).rejects.toBe("disk I/O error");
    });
    expect(result.current.error).toBe("未知错误");
  });

  it("keeps the operations' identity from render to render", () => {
    const { result, rerender } = renderHook(() => useBrowsers());
    const first = result.current;
    rerender();
    for (const name of ["getBrowsers", "getBrowserDetail", "addBrowser", "updateBrowser", "deleteBrowser", "getLastId"] as const) {
      expect(result.current[name]).toBe(first[name]);
    }
  });
});
