// What the end-to-end tests share: a private home per test file, the application and its fake
// browser, a WebDriver session on the application's own window, and bounded waits.
import { spawn, execFile } from "node:child_process";
import { mkdtempSync, mkdirSync, chmodSync, symlinkSync, rmSync, existsSync, readFileSync, writeFileSync } from "node:fs";
import { createServer, connect } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { remote } from "webdriverio";

const here = dirname(fileURLToPath(import.meta.url));
export const root = resolve(here, "..");
export const appBinary = process.env.ONDRASK_APP ?? join(root, "build/dev/bin/vantorel");
export const fakeBrowser = process.env.ONDRASK_FAKE_BROWSER ?? join(root, "build/dev/bin/fake_browser");
export const x11Close = process.env.ONDRASK_X11_CLOSE ?? join(root, "build/e2e/x11-close");
export const productName = "浏览器Vantorel";

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(what, check, { timeout = 15000, interval = 100 } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(interval);
  }
}

export function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
  });
}

function portOpen(port) {
  return new Promise((r) => {
    const socket = connect({ host: "127.0.0.1", port }, () => (socket.destroy(), r(true)));
    socket.once("error", () => r(false));
  });
}

// A fresh home with its XDG folders, and a PATH on which "google-chrome" is the fake browser.
export function makeHome() {
  const base = mkdtempSync(join(tmpdir(), "ondrask-e2e-"));
  const folders = {
    HOME: join(base, "home"),
    XDG_DATA_HOME: join(base, "data"),
    XDG_CONFIG_HOME: join(base, "config"),
    XDG_CACHE_HOME: join(base, "cache"),
    XDG_RUNTIME_DIR: join(base, "run"),
  };
  for (const folder of Object.values(folders)) mkdirSync(folder, { recursive: true });
  chmodSync(folders.XDG_RUNTIME_DIR, 0o700);
  const bin = join(base, "bin");
  mkdirSync(bin);
  symlinkSync(fakeBrowser, join(bin, "google-chrome"));
  const env = {
    ...process.env,
    ...folders,
    PATH: `${bin}:${process.env.PATH}`,
    ASAN_OPTIONS: "detect_leaks=0",
    // The web process would keep writing its shader cache into the home while it is removed.
    MESA_SHADER_CACHE_DISABLE: "true",
    ONDRASK_LOG: "info",
  };
  return {
    base,
    env,
    dataDir: join(folders.XDG_DATA_HOME, "com.ondrask.app"),
    profileDir(id) {
      return join(folders.XDG_DATA_HOME, "com.ondrask.app", "browsers", id);
    },
    // Per-profile behaviour of the fake browser, written before the instance starts.
    configureFakeBrowser(id, behaviour) {
      mkdirSync(this.profileDir(id), { recursive: true });
      writeFileSync(join(this.profileDir(id), "fake-browser.json"), JSON.stringify(behaviour));
    },
    fakeBrowserExit(id) {
      const file = join(this.profileDir(id), "fake-browser-exit.json");
      return existsSync(file) ? JSON.parse(readFileSync(file, "utf8")) : null;
    },
    remove() {
      rmSync(base, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    },
  };
}

export function run(program, args, options = {}) {
  return new Promise((r) => {
    execFile(program, args, { timeout: 20000, ...options }, (error, stdout, stderr) =>
      r({ code: error ? (typeof error.code === "number" ? error.code : -1) : 0, stdout, stderr }),
    );
  });
}

// Starts a process and keeps its exit for later; stop() kills and reaps it.
export function start(program, args, env) {
  const child = spawn(program, args, { env, stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  child.stdout.on("data", (d) => (output += d));
  child.stderr.on("data", (d) => (output += d));
  const exited = new Promise((r) => child.once("exit", (code, signal) => r({ code, signal })));
  return {
    child,
    exited,
    output: () => output,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
      await exited;
    },
  };
}

// A WebDriver session on the application's window. The application runs under a small wrapper
// that records its exit code, since WebKitWebDriver is its parent.
export async function openSession(home) {
  const port = await freePort();
  const exitFile = join(home.base, "app-exit-code");
  const pidFile = join(home.base, "app-pid");
  const env = { ...home.env, ONDRASK_APP: appBinary, ONDRASK_EXIT_FILE: exitFile, ONDRASK_PID_FILE: pidFile };
  const driver = start("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], env);
  await waitFor("WebKitWebDriver", () => portOpen(port));
  const browser = await remote({
    hostname: "127.0.0.1",
    port,
    logLevel: "error",
    connectionRetryCount: 0,
    capabilities: {
      "webkitgtk:browserOptions": { binary: join(here, "tools/run-app.sh"), args: ["--automation"] },
    },
  });
  await waitFor("the start page", () =>
    browser.execute(() => document.readyState === "complete" && location.origin === "app://localhost"),
  );
  return {
    browser,
    exitFile,
    appExitCode() {
      return existsSync(exitFile) ? Number(readFileSync(exitFile, "utf8").trim()) : null;
    },
    // One request of the page over the application's IPC: {ok: value} or {err: text}.
    invoke(command, args = {}) {
      return browser.executeAsync(
        (cmd, payload, done) => {
          window.webkit.messageHandlers.ipc
            .postMessage(JSON.stringify({ cmd, args: payload }))
            .then((value) => done({ ok: value === undefined ? null : value }))
            .catch((error) => done({ err: String(error && error.message !== undefined ? error.message : error) }));
        },
        command,
        args,
      );
    },
    // Ends the session; the application ends with it (killed if it does not within 15 s).
    async close() {
      try {
        await browser.deleteSession();
      } catch {
        // The application may have ended the session itself (quit).
      }
      try {
        await waitFor("the application's end", () => this.appExitCode() !== null, { timeout: 15000 });
      } catch {
        const pid = Number(readFileSync(pidFile, "utf8"));
        if (pid > 0) process.kill(pid, "SIGKILL");
        await waitFor("the application's end", () => this.appExitCode() !== null, { timeout: 5000 }).catch(() => {});
      }
      await driver.stop();
    },
  };
}

// The bus name under which a process of ours exports its actions.
export async function busNameOf(pid) {
  const names = await run("gdbus", ["call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
    "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.ListNames"]);
  for (const name of names.stdout.match(/':[0-9.]+'/g) ?? []) {
    const unique = name.slice(1, -1);
    const owner = await run("gdbus", ["call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
      "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID", unique]);
    if (owner.stdout.includes(`(uint32 ${pid},)`)) return unique;
  }
  return null;
}

// The tray menu's "退出": the application's action "quit".
export function activateQuit(busName) {
  return run("gdbus", ["call", "--session", "--dest", busName, "--object-path", "/com/ondrask/app", "--method",
    "org.gtk.Actions.Activate", "quit", "[]", "{}"]);
}
