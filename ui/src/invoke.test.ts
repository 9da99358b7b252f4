import { invoke, listen } from "./invoke";
import { FakeHost } from "./test/fake-host";

describe("invoke", () => {
  let host: FakeHost;
  beforeEach(() => {
    host = new FakeHost().install();
  });
  afterEach(() => host.uninstall());

  it("sends the command with its arguments, dropping missing keys and sending NaN as null", async () => {
    host.on("echo", (args) => args);
    const reply = await invoke("echo", { a: 1, missing: undefined, port: NaN, text: "x" });
    expect(reply).toEqual({ a: 1, port: null, text: "x" });
    await invoke("echo");
    expect(host.requests[1]).toEqual({ cmd: "echo", args: {} });
  });

  it("parses the reply's JSON text, keeping its members in the order written", async () => {
    const replies: Record<string, string> = {
      start_browser: '{"debug_port":9222,"id":"a"}',
      import_excel: '[{"名称":"x","浏览器":"chrome","代理协议":null}]',
      stop_browser: "null",
    };
    window.webkit = { messageHandlers: { ipc: { postMessage: async (text: string) => replies[JSON.parse(text).cmd] } } };
    const started = await invoke<Record<string, unknown>>("start_browser");
    expect(Object.keys(started)).toEqual(["debug_port", "id"]);
    expect(started).toEqual({ debug_port: 9222, id: "a" });
    const [record] = await invoke<Record<string, unknown>[]>("import_excel");
    expect(Object.keys(record)).toEqual(["名称", "浏览器", "代理协议"]);
    expect(await invoke("stop_browser")).toBeNull();
  });

  it("rejects with the native side's bare error text", async () => {
    host.fail("start_browser", "启动浏览器失败: boom");
    await expect(invoke("start_browser", { id: "x" })).rejects.toBe("启动浏览器失败: boom");
  });

  it("delivers events to their listener until it unlistens", async () => {
    const seen: string[] = [];
    const other: string[] = [];
    const stop = await listen<string>("browser-exit", (id) => seen.push(id));
    await listen<string>("something-else", (x) => other.push(x));
    expect(host.calls("plugin:event|listen")[0]).toEqual({ event: "browser-exit", target: { kind: "Any" }, handler: expect.any(Number) });
    host.emit("browser-exit", "id-1");
    stop();
    host.emit("browser-exit", "id-2");
    expect(seen).toEqual(["id-1"]);
    expect(other).toEqual([]);
    await vi.waitFor(() => expect(host.calls("plugin:event|unlisten")).toHaveLength(1));
  });
});
