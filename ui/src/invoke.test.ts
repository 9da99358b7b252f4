import { ListInParts, PIECE_LENGTH, invoke, listen } from "./invoke";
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

  it("sends a long request in pieces of the text, never splitting a character outside the basic plane", async () => {
    const sent: string[] = [];
    const joined = new Map<string, string>();
    window.webkit = {
      messageHandlers: {
        ipc: {
          postMessage: async (message: string) => {
            sent.push(message);
            const [, id, place, text] = /^ipc:piece (\d+) (more|last)\n([\s\S]*)$/.exec(message)!;
            // Each piece reaches the native side on its own, as UTF-8: a lone half of a pair would not survive.
            expect(text).not.toMatch(/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/);
            joined.set(id, (joined.get(id) ?? "") + text);
            return place === "last" ? JSON.stringify(JSON.parse(joined.get(id)!).args.text.length) : "null";
          },
        },
      },
    };
    // The text puts a pair across the first piece's end.
    const prefix = '{"cmd":"store","args":{"text":"'.length;
    const text = "a".repeat(PIECE_LENGTH - prefix - 1) + "😀" + "实例".repeat(PIECE_LENGTH / 2) + "😀";
    const length = await invoke<number>("store", { text });
    expect(length).toBe(text.length);
    expect(sent).toHaveLength(3);
    expect(sent.map((m) => m.slice(0, m.indexOf("\n")))).toEqual(["ipc:piece 1 more", "ipc:piece 1 more", "ipc:piece 1 last"]);
    expect(sent[0].length - "ipc:piece 1 more\n".length).toBe(PIECE_LENGTH - 1);
    // A second long request has its own id; a short one goes whole.
    await invoke("store", { text });
    expect(sent.at(-1)!.startsWith("ipc:piece 2 last\n")).toBe(true);
  });

  it("a long request through the fake host arrives whole", async () => {
    host.on("echo", (args) => (args.text as string).length);
    const text = "实".repeat(3 * PIECE_LENGTH);
    expect(await invoke("echo", { text })).toBe(text.length);
    expect(host.requests.at(-1)).toEqual({ cmd: "echo", args: { text } });
  });

  describe("a request whose list comes in parts", () => {
    const head = '{"cmd":"store","args":{"path":"p","list":['.length;
    // The first element puts a pair across the first message's end; the last part comes only when let.
    const parts: unknown[][] = [
      ["a".repeat(PIECE_LENGTH - head - 2) + "😀" + "实例".repeat(1000)],
      [],
      [1, null, { b: "x" }, ["y", 2]],
      Array.from({ length: 3000 }, (_, i) => `第${i}行`.repeat(100)),
      ["end"],
    ];
    const headOf = (message: string) => message.slice(0, message.indexOf("\n") + 1);
    const withoutId = (messages: string[]) => messages.map((m) => m.replace(/^ipc:piece \d+ /, "ipc:piece # "));

    it("goes out as its parts come, in the messages the whole request makes, and arrives as the whole", async () => {
      host.on("store", () => "stored");
      const post = vi.spyOn(window.webkit!.messageHandlers!.ipc!, "postMessage");
      let let_!: () => void;
      const lastLet = new Promise<void>((resolve) => (let_ = resolve));
      async function* inTurn() {
        for (const [index, part] of parts.entries()) {
          if (index === parts.length - 1) await lastLet;
          yield part;
        }
      }
      const reply = invoke("store", { path: "p", list: new ListInParts(inTurn()) });
      // The text written so far is on its way before the last part is made.
      await vi.waitFor(() => expect(post.mock.calls.length).toBe(2), { timeout: 10000 });
      expect(post.mock.calls.map(([m]) => headOf(m))).not.toContain(expect.stringMatching(/last/));
      let_();
      expect(await reply).toBe("stored");
      const written = post.mock.calls.map(([m]) => m);
      const whole = JSON.stringify({ cmd: "store", args: { path: "p", list: parts.flat() } });
      expect(host.wire.texts).toEqual([whole]);
      expect(host.wire.unfinished.size).toBe(0);

      post.mockClear();
      await invoke("store", { path: "p", list: parts.flat() });
      expect(withoutId(written)).toEqual(withoutId(post.mock.calls.map(([m]) => m)));
      expect(headOf(written[0])).toMatch(/ more\n$/);
      expect(written[0].length - headOf(written[0]).length).toBe(PIECE_LENGTH - 1);
    });

    it.each([
      ["no parts", [], '{"cmd":"store","args":{"path":"p","list":[]}}'],
      ["short parts, an empty one among them", [[1], [], [null, "二"]], '{"cmd":"store","args":{"path":"p","list":[1,null,"二"]}}'],
    ])("with %s goes as one whole message", async (_, few, text) => {
      host.on("store", () => null);
      const post = vi.spyOn(window.webkit!.messageHandlers!.ipc!, "postMessage");
      async function* inTurn() {
        yield* few;
      }
      await invoke("store", { path: "p", list: new ListInParts(inTurn()) });
      expect(post.mock.calls).toEqual([[text]]);
    });

    it.each([
      ["the native side's text, after messages went", "select failed: disk I/O error", 3],
      ["an error raised in the page, after messages went", new Error("boom"), 3],
      ["the native side's text, before any message", "select failed: disk I/O error", 0],
    ])("failing with %s: fails with that failure and leaves nothing pending", async (_, failure, partsBefore) => {
      host.on("store", () => null);
      const post = vi.spyOn(window.webkit!.messageHandlers!.ipc!, "postMessage");
      async function* inTurn() {
        yield* parts.slice(0, partsBefore);
        throw failure;
      }
      await expect(invoke("store", { path: "p", list: new ListInParts(inTurn()) })).rejects.toBe(failure);
      expect(host.wire.unfinished.size).toBe(0);
      expect(host.calls("store")).toEqual([]);
      // What went of the text is ended by a last message that leaves it unfinished.
      const heads = post.mock.calls.map(([m]) => headOf(m));
      if (partsBefore === 0) return expect(heads).toEqual([]);
      expect(heads[0]).toMatch(/ more\n$/);
      expect(post.mock.calls.at(-1)![0]).toMatch(/^ipc:piece \d+ last\n$/);
    });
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
