import { EACH_COMMAND, EVENT_DOM_NAME } from "../invoke";
import type { BrowserConfig, RunningBrowserInfo } from "../types";

/**
 * An in-memory stand-in for the native side behind the page's IPC handler: the statements the page
 * sends, the settings of the protected form, the running table and events. Every request is recorded.
 */
export interface Request {
  cmd: string;
  args: Record<string, unknown>;
}

type Handler = (args: Record<string, unknown>) => unknown;

const PROTECTED = "enc1:";
export const protect = (text: string) => PROTECTED + btoa(unescape(encodeURIComponent(text)));
const unprotect = (text: string) => {
  if (!text.startsWith(PROTECTED)) throw "unprotect_secret: not a protected text";
  return decodeURIComponent(escape(atob(text.slice(PROTECTED.length))));
};

/** What reaches the native side: each request's text as it is joined, and the texts still being joined, by id. */
export interface Wire {
  texts: string[];
  unfinished: Map<string, string>;
}

/**
 * Puts `handle` behind the page's IPC handler, as the native side answers: a returned value
 * resolves the call with its JSON text, a thrown one rejects it. Every request is recorded in
 * `requests`, and its text in `wire`.
 */
export function installIpc(
  handle: (cmd: string, args: Record<string, unknown>) => unknown,
  requests: Request[] = [],
  wire: Wire = { texts: [], unfinished: new Map() },
): Request[] {
  // A long request's pieces, joined as the native side joins them: a text that does not parse is
  // refused, and nothing of it is kept.
  const pieces = wire.unfinished;
  window.webkit = {
    messageHandlers: {
      ipc: {
        postMessage: async (message: string) => {
          let text = message;
          const piece = /^ipc:piece (\d+) (more|last)\n/.exec(message);
          if (piece) {
            const [head, id, place] = piece;
            const joined = (pieces.get(id) ?? "") + message.slice(head.length);
            if (place === "more") {
              pieces.set(id, joined);
              return "null";
            }
            pieces.delete(id);
            text = joined;
          }
          wire.texts.push(text);
          const { cmd, args } = JSON.parse(text) as Request;
          requests.push({ cmd, args });
          return JSON.stringify((await handle(cmd, args)) ?? null);
        },
      },
    },
  };
  return requests;
}

export class FakeHost {
  browsers: BrowserConfig[] = [];
  extensions: { id: string; name: string; path: string }[] = [];
  running = new Map<string, number>();
  requests: Request[] = [];
  wire: Wire = { texts: [], unfinished: new Map() };
  overrides = new Map<string, Handler>();
  private listeners = new Map<number, string>();
  private nextEventId = 1;
  private clock = 0;

  install() {
    installIpc(async (cmd, args) => {
      await Promise.resolve();
      // A failure reaches the page as the WebKit reply's error: an Error with the text.
      try {
        return await this.answer(cmd, args);
      } catch (failure) {
        throw new Error(String(failure));
      }
    }, this.requests, this.wire);
    return this;
  }

  private async answer(cmd: string, args: Record<string, unknown>) {
    const override = this.overrides.get(cmd);
    return override ? await override(args) : this.handle(cmd, args);
  }

  // Every run is recorded as a request of its own; its failure is its bare text.
  private each(args: Record<string, unknown>) {
    const runs = args.each as Record<string, unknown>[];
    return Promise.all(
      runs.map(async (each) => {
        this.requests.push({ cmd: String(args.cmd), args: each });
        try {
          return { value: (await this.answer(String(args.cmd), each)) ?? null };
        } catch (failure) {
          return { error: String(failure) };
        }
      }),
    );
  }

  uninstall() {
    delete window.webkit;
  }

  on(cmd: string, handler: Handler) {
    this.overrides.set(cmd, handler);
    return this;
  }

  fail(cmd: string, text = `${cmd} failed`) {
    return this.on(cmd, () => {
      throw text;
    });
  }

  calls(cmd: string) {
    return this.requests.filter((r) => r.cmd === cmd).map((r) => r.args);
  }

  /** A row as the database holds it; created_at counts up so later rows are newer. */
  addRow(fields: Partial<BrowserConfig> & { id: string; name: string }): BrowserConfig {
    this.clock++;
    const row: BrowserConfig = {
      engine: "chrome",
      protocol: null,
      host: null,
      port: null,
      username: null,
      password: null,
      tag: null,
      default_url: null,
      browser_debug_port: null,
      created_at: `2025-01-01 00:${String(Math.floor(this.clock / 60) % 60).padStart(2, "0")}:${String(this.clock % 60).padStart(2, "0")}`,
      ...fields,
    };
    this.browsers.push(row);
    return row;
  }

  emit(event: string, payload: unknown) {
    for (const [handler, name] of this.listeners) {
      if (name !== event) continue;
      window.dispatchEvent(new CustomEvent(EVENT_DOM_NAME, { detail: { event, id: handler, handler, payload } }));
    }
  }

  listenerCount(event: string) {
    return [...this.listeners.values()].filter((name) => name === event).length;
  }

  /** The answer when no override is set. */
  handle(cmd: string, args: Record<string, unknown>): unknown {
    if (cmd === EACH_COMMAND) return this.each(args);
    switch (cmd) {
      case "plugin:sql|load":
        return args.db;
      case "plugin:sql|select":
        return this.select(String(args.query), args.values as unknown[]);
      case "plugin:sql|execute":
        return this.execute(String(args.query), args.values as unknown[]);
      case "protect_secret":
        return protect(String(args.text));
      case "unprotect_secret":
        return unprotect(String(args.text));
      case "get_running_browser_list":
        return [...this.running].map(([id, debug_port]): RunningBrowserInfo => ({ debug_port, id }));
      case "start_browser": {
        const id = String(args.id);
        if (this.running.has(id)) throw `启动浏览器失败: ${id} 已在运行`;
        this.running.set(id, Number(args.browserDebugPort ?? 0));
        return { debug_port: this.running.get(id), id };
      }
      case "stop_browser":
        this.running.delete(String(args.id));
        return null;
      case "find_browser":
        if (args.engine === "chrome") return "/usr/bin/chromium";
        throw "未找到浏览器";
      case "plugin:event|listen": {
        this.listeners.set(Number(args.handler), String(args.event));
        return this.nextEventId++;
      }
      case "plugin:event|unlisten":
        for (const [handler] of this.listeners) if (handler === Number(args.eventId)) this.listeners.delete(handler);
        return null;
      default:
        throw `command ${cmd} not found`;
    }
  }

  private select(query: string, values: unknown[]): unknown {
    const all = /^SELECT (.+) FROM browsers ORDER BY created_at DESC$/.exec(query);
    if (all) {
      const columns = all[1] === "*" ? null : all[1].split(", ");
      return [...this.browsers]
        .sort((a, b) => (a.created_at < b.created_at ? 1 : a.created_at > b.created_at ? -1 : 0))
        .map((r) => (columns ? Object.fromEntries(columns.map((column) => [column, r[column as keyof typeof r]])) : { ...r }));
    }
    if (/^SELECT browsers\.username, browsers\.password, browsers\.default_url\s+FROM json_each\(\$1\) AS listed LEFT JOIN browsers ON browsers\.id = listed\.value ORDER BY listed\.key$/.test(query)) {
      const byId = new Map(this.browsers.map((row) => [row.id, row]));
      return (JSON.parse(String(values[0])) as string[]).map((id) => {
        const r = byId.get(id);
        return { username: r?.username ?? null, password: r?.password ?? null, default_url: r?.default_url ?? null };
      });
    }
    if (query === "SELECT * FROM browsers WHERE id = $1") return this.browsers.filter((r) => r.id === values[0]).map((r) => ({ ...r }));
    if (query === "SELECT COUNT(*) as count FROM browsers") return [{ count: this.browsers.length }];
    if (query === "SELECT * FROM extensions") return this.extensions.map((e) => ({ ...e }));
    throw `unexpected select: ${query}`;
  }

  private execute(query: string, values: unknown[]): unknown {
    const v = values as (string | null)[];
    if (query.startsWith("INSERT INTO browsers")) {
      if (!v[2]) throw "NOT NULL constraint failed: browsers.engine";
      this.addRow({
        id: v[0]!, name: v[1]!, engine: v[2]!, protocol: v[3], host: v[4], port: v[5], username: v[6],
        password: v[7], tag: v[8], default_url: v[9], browser_debug_port: v[10],
      });
      return [1, this.browsers.length];
    }
    if (query.startsWith("UPDATE browsers")) {
      const row = this.browsers.find((r) => r.id === v[10]);
      if (!row) return [0, 0];
      Object.assign(row, {
        name: v[0], engine: v[1], protocol: v[2], host: v[3], port: v[4], username: v[5], password: v[6],
        tag: v[7], default_url: v[8], browser_debug_port: v[9],
      });
      return [1, 0];
    }
    if (query === "DELETE FROM browsers WHERE id = $1") {
      const before = this.browsers.length;
      this.browsers = this.browsers.filter((r) => r.id !== v[0]);
      return [before - this.browsers.length, 0];
    }
    throw `unexpected statement: ${query}`;
  }
}

// A fresh host installed for every test of the file, with the page's console kept quiet; the
// returned function gives the current test's host.
export function fakeHostPerTest({ clearStorage = false } = {}): () => FakeHost {
  let host: FakeHost;
  beforeEach(() => {
    if (clearStorage) localStorage.clear();
    host = new FakeHost().install();
    vi.spyOn(console, "log").mockImplementation(() => {});
    vi.spyOn(console, "error").mockImplementation(() => {});
  });
  afterEach(() => {
    host.uninstall();
    vi.restoreAllMocks();
  });
  return () => host;
}
