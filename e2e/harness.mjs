// What the end-to-end tests share: a private home per test file, the application and its fake
// browser, a WebDriver session on the application's own window, and bounded waits.
import { spawn, execFile } from "node:child_process";
import {
  mkdtempSync, mkdirSync, chmodSync, symlinkSync, rmSync, existsSync, readFileSync, writeFileSync, readdirSync, appendFileSync,
} from "node:fs";
import { createServer, connect } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import assert from "node:assert/strict";
import { remote } from "webdriverio";

const here = dirname(fileURLToPath(import.meta.url));
export const root = resolve(here, "..");
export const appBinary = process.env.ONDRASK_APP ?? join(root, "build/dev/bin/vantorel");
export const fakeBrowser = process.env.ONDRASK_FAKE_BROWSER ?? join(root, "build/dev/bin/fake_browser");
export const x11Close = process.env.ONDRASK_X11_CLOSE ?? join(root, "build/e2e/x11-close");
export const productName = "浏览器Vantorel";

// A build-time setting of the interface that the application under test was built with.
export function interfaceSetting(name) {
  const file = join(dirname(dirname(appBinary)), "ui", "build-settings.txt");
  if (!existsSync(file)) return null;
  const line = readFileSync(file, "utf8").split("\n").find((l) => l.startsWith(`${name}=`));
  return line ? line.slice(name.length + 1) : null;
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// How long a wait for a condition may take before the test counts as hung. A busy machine (other
// builds, stress beside the suite) makes each round trip through the window take many times its
// quiet length, and the sanitized application's start alone took over 30 s at a load of 40; a wait
// ends as soon as its condition holds, so a wide bound costs nothing when all goes well.
export const hangBound = 120000;

export async function waitFor(what, check, { timeout = hangBound, interval = 100 } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(interval);
  }
}

// A loopback port for a server the tests start. The kernel's own pick comes from the ephemeral range
// that every outgoing connection draws from too, so one of the application's or a browser's
// connections could take it first; the port is drawn from below that range and checked free.
const ephemeralLow = Math.max(11000, Number(readFileSync("/proc/sys/net/ipv4/ip_local_port_range", "utf8").split(/\s+/)[0]) || 32768);

export async function freePort() {
  for (;;) {
    const port = 10000 + Math.floor(Math.random() * (ephemeralLow - 10000));
    const free = await new Promise((resolveFree) => {
      const server = createServer();
      server.once("error", () => resolveFree(false));
      server.listen(port, "127.0.0.1", () => server.close(() => resolveFree(true)));
    });
    if (free) return port;
  }
}

function portOpen(port) {
  return new Promise((r) => {
    const socket = connect({ host: "127.0.0.1", port }, () => (socket.destroy(), r(true)));
    socket.once("error", () => r(false));
  });
}

// A session bus of its own for each home: the application is one per user session, so runs whose
// lives overlap must not meet on one bus. Stopped with the home (or when the test process ends).
const busDaemons = new Set();
process.once("exit", () => {
  for (const daemon of busDaemons) daemon.kill("SIGKILL");
});

function startSessionBus(folder) {
  const socket = join(folder, "bus");
  const daemon = spawn("dbus-daemon", ["--session", "--nofork", "--nopidfile", `--address=unix:path=${socket}`], {
    stdio: "ignore",
  });
  busDaemons.add(daemon);
  // The bus is up once its socket exists; callers start programs on it right away.
  const deadline = Date.now() + hangBound;
  while (!existsSync(socket) && Date.now() < deadline) Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 20);
  return {
    address: `unix:path=${socket}`,
    stop() {
      daemon.kill("SIGKILL");
      busDaemons.delete(daemon);
    },
  };
}

// A fresh home with its XDG folders and session bus, and a PATH on which "google-chrome" is the
// fake browser.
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
  const bus = startSessionBus(base);
  const bin = join(base, "bin");
  mkdirSync(bin);
  symlinkSync(fakeBrowser, join(bin, "google-chrome"));
  const env = {
    ...process.env,
    ...folders,
    PATH: `${bin}:${process.env.PATH}`,
    DBUS_SESSION_BUS_ADDRESS: bus.address,
    ASAN_OPTIONS: "detect_leaks=0",
    UBSAN_OPTIONS: `print_stacktrace=1:suppressions=${join(here, "tools/ubsan.supp")}`,
    // The web process would keep writing its shader cache into the home while it is removed.
    MESA_SHADER_CACHE_DISABLE: "true",
    // The about page's video makes GStreamer write its plugin registry, late; keep it out of the home.
    GST_REGISTRY: join(tmpdir(), "ondrask-e2e-gstreamer-registry.bin"),
    ONDRASK_LOG: "info",
  };
  return {
    base,
    env,
    dataDir: join(folders.XDG_DATA_HOME, "com.ondrask.app"),
    databaseFile: join(folders.XDG_CONFIG_HOME, "com.ondrask.app", "data_1.0.3.db"),
    profileDir(id) {
      return join(folders.XDG_DATA_HOME, "com.ondrask.app", "browsers", id);
    },
    // Per-profile behaviour of the fake browser, written before the instance starts.
    configureFakeBrowser(id, behaviour) {
      mkdirSync(this.profileDir(id), { recursive: true });
      writeFileSync(join(this.profileDir(id), "fake-browser.json"), JSON.stringify(behaviour));
    },
    // What the fake browser of an instance was started with: {args, env, pid, ...} or null.
    fakeBrowserLaunch(id, root = null) {
      const file = join(root ? join(root, "browsers", id) : this.profileDir(id), "fake-browser-launch.json");
      return existsSync(file) ? JSON.parse(readFileSync(file, "utf8")) : null;
    },
    // Rows of a query on the application's database file, read beside the running application.
    async query(sql) {
      const result = await run("sqlite3", ["-readonly", "-json", this.databaseFile, sql]);
      if (result.code !== 0) throw new Error(`sqlite3: ${result.stderr}`);
      return result.stdout.trim() ? JSON.parse(result.stdout) : [];
    },
    fakeBrowserExit(id) {
      const file = join(this.profileDir(id), "fake-browser-exit.json");
      return existsSync(file) ? JSON.parse(readFileSync(file, "utf8")) : null;
    },
    remove() {
      bus.stop();
      rmSync(base, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    },
  };
}

export function run(program, args, options = {}) {
  return new Promise((r) => {
    execFile(program, args, { timeout: hangBound, ...options }, (error, stdout, stderr) =>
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

// The web view's processes of an application process, the children that WebKit started: {pid, kind}
// with kind "web" or "network".
function webKitProcessesOf(pid) {
  const kinds = { WebKitWebProces: "web", WebKitNetworkP: "network" };
  return childrenOf(pid).flatMap((child) => {
    try {
      const name = readFileSync(`/proc/${child}/comm`, "utf8");
      const kind = Object.entries(kinds).find(([prefix]) => name.startsWith(prefix))?.[1];
      return kind ? [{ pid: child, kind }] : [];
    } catch {
      return [];
    }
  });
}

// A WebDriver session on the application's window. The application runs under a small wrapper
// that records its exit code, since WebKitWebDriver is its parent. With `dialogs`, the application's
// file, folder and message dialogs answer from a queue that the test fills (answerDialogs); `app`
// runs another build of the application.
export async function openSession(home, { dialogs = false, app = appBinary } = {}) {
  const port = await freePort();
  const dialogAnswers = join(home.base, "dialog-answers.json");
  const appArgs = ["--automation", ...(dialogs ? [`--test-dialog-answers=${dialogAnswers}`] : [])];
  const exitFile = join(home.base, "app-exit-code");
  const pidFile = join(home.base, "app-pid");
  rmSync(exitFile, { force: true });
  const env = { ...home.env, ONDRASK_APP: app, ONDRASK_EXIT_FILE: exitFile, ONDRASK_PID_FILE: pidFile };
  const driver = start("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], env);
  await waitFor("WebKitWebDriver", () => portOpen(port));
  const browser = await remote({
    hostname: "127.0.0.1",
    port,
    logLevel: "error",
    connectionRetryCount: 0,
    // The session's creation starts the application.
    connectionRetryTimeout: 2 * hangBound,
    capabilities: {
      "webkitgtk:browserOptions": { binary: join(here, "tools/run-app.sh"), args: appArgs },
      // A script (an IPC round trip included) may take long on a busy machine; the waits of the
      // tests bound it.
      timeouts: { script: hangBound, pageLoad: hangBound, implicit: 0 },
    },
  });
  const appPid = () => (existsSync(pidFile) ? Number(readFileSync(pidFile, "utf8")) : 0);
  const appExitCode = () => (existsSync(exitFile) ? Number(readFileSync(exitFile, "utf8").trim()) : null);
  await waitFor("the start page", () =>
    browser.execute(() => document.readyState === "complete" && location.origin === "app://localhost"),
  );
  // The page's processes as they were once the page had loaded. A session ends by itself when the
  // application ends, or when WebKit lost one of them (a crash, or one it ended as unresponsive):
  // which one still runs at the end tells these apart.
  const webKitProcesses = webKitProcessesOf(appPid());
  const lostWebKitProcess = () => webKitProcesses.some(({ pid }) => !processRunning(pid));

  // What became of the processes behind the window, with the application's last output lines.
  function whatHappened() {
    const code = appExitCode();
    const app = code === null ? (processRunning(appPid()) ? "runs" : "gone without an exit code") : `exited with ${code}`;
    const web = webKitProcesses.map(({ pid, kind }) => `${kind} ${pid} ${processRunning(pid) ? "runs" : "gone"}`);
    const tail = driver.output().trimEnd().split("\n").slice(-120).join("\n");
    return `application ${appPid()}: ${app}; its WebKit processes: ${web.join(", ") || "none seen"}\n--- application and WebKitWebDriver output (last lines) ---\n${tail}`;
  }

  return {
    browser,
    exitFile,
    // The answers of the next dialogs, in order: {paths: [...]} for open, {path} for save,
    // {agree} for a message; anything else cancels.
    answerDialogs(answers) {
      writeFileSync(dialogAnswers, JSON.stringify(answers));
    },
    // The dialogs the application asked for so far, with their options.
    askedDialogs() {
      const file = `${dialogAnswers}.asked`;
      return existsSync(file) ? readFileSync(file, "utf8").trim().split("\n").filter(Boolean).map((l) => JSON.parse(l)) : [];
    },
    appPid,
    appExitCode,
    // One request of the page over the application's IPC: {ok: value} or {err: text}.
    invoke(command, args = {}) {
      return browser.executeAsync(
        (cmd, payload, done) => {
          window.webkit.messageHandlers.ipc
            .postMessage(JSON.stringify({ cmd, args: payload }))
            .then((text) => done({ ok: JSON.parse(text) }))
            .catch((error) => done({ err: String(error && error.message !== undefined ? error.message : error) }));
        },
        command,
        args,
      );
    },
    // Ends the session; the application ends with it (killed if it does not in time). When the
    // session or the application ended otherwise, says what became of them; a page whose WebKit
    // process went while the application ran is also noted in $ONDRASK_E2E_LOST_PAGE, for the
    // suite to run the file again.
    async close() {
      const code = appExitCode();
      const lostPage = code === null && lostWebKitProcess();
      let report = lostPage || (code !== null && code !== 0) ? whatHappened() : null;
      let sessionEnded = true;
      try {
        await browser.deleteSession();
      } catch (error) {
        // The application may have ended the session itself (quit); a lost session cannot end it.
        if (appExitCode() === null) {
          report ??= `ending the session failed: ${error.message}\n${whatHappened()}`;
          sessionEnded = false;
        }
      }
      const ended = sessionEnded && (await waitFor("the application's end", () => appExitCode() !== null).then(() => true, () => false));
      if (!ended && appExitCode() === null) {
        report ??= `the application did not end with its session\n${whatHappened()}`;
        if (appPid() > 0 && processRunning(appPid())) process.kill(appPid(), "SIGKILL");
        await waitFor("the application's end", () => appExitCode() !== null).catch(() => {});
      }
      await driver.stop();
      if (report) process.stderr.write(`${report}\n`);
      else if (process.env.ONDRASK_E2E_APP_OUTPUT) process.stderr.write(driver.output());
      if (lostPage && process.env.ONDRASK_E2E_LOST_PAGE) appendFileSync(process.env.ONDRASK_E2E_LOST_PAGE, `${report}\n`);
    },
  };
}

// The session bus of a process of ours, from its environment.
function busAddressOf(pid) {
  try {
    const variables = readFileSync(`/proc/${pid}/environ`, "utf8").split("\0");
    return variables.find((v) => v.startsWith("DBUS_SESSION_BUS_ADDRESS="))?.slice(25) ?? null;
  } catch {
    return null;
  }
}

function gdbusCall(address, args) {
  const env = address ? { ...process.env, DBUS_SESSION_BUS_ADDRESS: address } : process.env;
  return run("gdbus", ["call", "--session", ...args], { env });
}

// Where a process of ours exports its actions: {name, address}, the unique name under which it
// holds the application's bus name on its own bus, or null while it holds none.
export async function busNameOf(pid) {
  const address = busAddressOf(pid);
  const bus = ["--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method"];
  const owner = await gdbusCall(address, [...bus, "org.freedesktop.DBus.GetNameOwner", "com.ondrask.app"]);
  const unique = owner.stdout.match(/'(:[0-9.]+)'/)?.[1];
  if (!unique) return null;
  const holder = await gdbusCall(address, [...bus, "org.freedesktop.DBus.GetConnectionUnixProcessID", unique]);
  return holder.stdout.includes(`(uint32 ${pid},)`) ? { name: unique, address } : null;
}

// The tray menu's "退出": the application's action "quit", on what busNameOf found.
export function activateQuit(bus) {
  return gdbusCall(bus.address, ["--dest", bus.name, "--object-path", "/com/ondrask/app", "--method",
    "org.gtk.Actions.Activate", "quit", "[]", "{}"]);
}

// ---- Driving the interface as a user does -------------------------------------------------------

const xpathText = (text) => (text.includes("'") ? `concat('${text.replaceAll("'", "', \"'\", '")}')` : `'${text}'`);

// Notifications stay for seconds only; the recorder keeps every one shown since it was installed.
export async function recordAlerts(browser) {
  await browser.execute(() => {
    if (window.__alerts) return;
    window.__alerts = [];
    const seen = new WeakSet();
    const scan = () => {
      for (const element of document.querySelectorAll('[role="alert"][data-type]')) {
        if (seen.has(element)) continue;
        seen.add(element);
        window.__alerts.push({ type: element.dataset.type, text: element.textContent.trim() });
      }
    };
    new MutationObserver(scan).observe(document.body, { childList: true, subtree: true });
    scan();
  });
}

// Waits for a notification of that type and text and takes it off the record.
export async function expectAlert(browser, type, text, timeout = hangBound) {
  try {
    await waitFor(`the ${type} notification "${text}"`, () =>
      browser.execute(
        (wantType, wantText) => {
          const index = window.__alerts.findIndex((a) => a.type === wantType && a.text === wantText);
          if (index < 0) return false;
          window.__alerts.splice(index, 1);
          return true;
        },
        type,
        text,
      ),
      { timeout },
    );
  } catch (error) {
    const shown = await browser.execute(() => window.__alerts);
    throw new Error(`${error.message}; shown: ${JSON.stringify(shown)}`);
  }
}

// Clicks once nothing (an overlay, a closing dialog) covers the element any more.
export async function click(element, what = "the element") {
  await element.waitForDisplayed({ timeout: hangBound });
  let lastError;
  const deadline = Date.now() + hangBound;
  while (Date.now() < deadline) {
    const uncovered = await element.execute(function (target) {
      target.scrollIntoView({ block: "center" });
      const box = target.getBoundingClientRect();
      const top = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
      return top !== null && (target.contains(top) || top.contains(target) || target.control === top || top.control === target);
    });
    if (!uncovered) {
      await sleep(100);
      continue;
    }
    try {
      await element.click();
      return;
    } catch (error) {
      lastError = error;
      await sleep(150);
    }
  }
  throw new Error(`cannot click ${what}: ${lastError?.message}`);
}

// A button or link by its visible label; `scope` narrows it (e.g. "//*[@role='dialog']").
export function control(browser, label, scope = "") {
  const text = xpathText(label);
  return browser.$(
    `${scope}//*[self::button or self::a][normalize-space(text())=${text} or .//*[normalize-space(text())=${text}]]`,
  );
}

export async function clickControl(browser, label, scope = "") {
  await click(control(browser, label, scope), `"${label}"`);
}

// The confirm dialog of the page: checks its body and presses one of its buttons.
export async function answerConfirm(browser, { title, body, press }) {
  const dialog = "//*[@role='dialog']";
  await waitFor(`the dialog "${title}"`, () =>
    browser.execute((t) => [...document.querySelectorAll('[role="dialog"]')].some((d) => d.textContent.includes(t)), title),
  );
  if (body !== undefined) {
    const text = await browser.execute(() => document.querySelector('[role="dialog"]').innerText);
    for (const line of [body].flat()) assert.ok(text.includes(line), `the dialog says ${JSON.stringify(text)}, not ${line}`);
  }
  await clickControl(browser, press, dialog);
  await waitFor("the dialog to close", () => browser.execute(() => !document.querySelector('[role="dialog"]')));
}

// The form field with that label (or accessible name).
export async function field(browser, label) {
  const find = () => browser.execute((text) => {
    const ownText = (node) => [...node.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent).join("").trim();
    const label = [...document.querySelectorAll("label")].find((l) => ownText(l) === text);
    const control =
      (label && (label.control ?? document.getElementById(label.htmlFor))) ||
      document.querySelector(`input[aria-label="${text}"]`) ||
      document.querySelector(`input[placeholder="${text}"]`);
    if (!control) return null;
    const key = `f${Math.random().toString(36).slice(2)}`;
    control.setAttribute("data-e2e", key);
    return key;
  }, label);
  const key = await waitFor(`the field "${label}"`, find);
  return browser.$(`[data-e2e="${key}"]`);
}

// Replaces the field's text by typing, as a user would after selecting it all.
export async function typeInto(browser, label, text) {
  const input = await field(browser, label);
  await click(input, `the field "${label}"`);
  await browser.execute((element) => element.select(), input);
  await input.addValue(text === "" ? "\uE003" : text);
  return input;
}

export async function fieldValue(browser, label) {
  return browser.execute((element) => element.value, await field(browser, label));
}

export function pathname(browser) {
  return browser.execute(() => location.pathname);
}

export async function waitForPath(browser, test) {
  const matches = typeof test === "string" ? (p) => p === test : (p) => test.test(p);
  return waitFor(`the page ${test}`, async () => matches(await pathname(browser)));
}

// The side navigation: a click on a link, never a reload.
export async function navigate(browser, label, path) {
  await click(browser.$(`//nav//a[normalize-space()=${xpathText(label)}]`), `the link "${label}"`);
  await waitForPath(browser, path);
}

// The rows the list shows: their cells' texts, running state and selection.
export function listRows(browser) {
  return browser.execute(() =>
    [...document.querySelectorAll('[data-testid="browser-row"]')].map((row) => ({
      name: row.cells[2].textContent.trim(),
      cells: [...row.cells].map((cell) => cell.textContent.trim()),
      tags: [...row.querySelectorAll('[data-testid="tag-pill"]')].map((pill) => pill.textContent.trim()),
      running: row.querySelector('[aria-label="关闭"]') !== null,
      selected: row.querySelector('[aria-label="Select row"]').checked,
    })),
  );
}

export async function waitForRows(browser, what, check) {
  let rows = [];
  try {
    return await waitFor(what, async () => {
      rows = await listRows(browser);
      return check(rows) && rows;
    });
  } catch (error) {
    throw new Error(`${error.message}; rows: ${JSON.stringify(rows.map((r) => [r.name, r.running]))}`);
  }
}

// A control of the row with that name: "启动", "关闭", "编辑", "删除" or "Select row".
export function rowControl(browser, name, label) {
  return browser.$(
    `//tr[@data-testid='browser-row'][td[3][normalize-space()=${xpathText(name)}]]//*[@aria-label=${xpathText(label)}]`,
  );
}

// ---- Processes and silent peers ------------------------------------------------------------------

// The processes whose parent is `pid`, from /proc.
export function childrenOf(pid) {
  const children = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const [, ppid] = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (Number(ppid) === pid) children.push(Number(entry));
    } catch {
      // ended while we looked
    }
  }
  return children;
}

// Whether a process still runs (an ended one that nobody reaped does not).
export function processRunning(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2, stat.lastIndexOf(")") + 3) !== "Z";
  } catch {
    return false;
  }
}

// A loopback listener that accepts connections and never answers; counts what it accepted.
export async function silentListener() {
  const sockets = new Set();
  const server = createServer((socket) => {
    sockets.add(socket);
    socket.on("error", () => {});
    socket.on("close", () => sockets.delete(socket));
  });
  let accepted = 0;
  server.on("connection", () => accepted++);
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return {
    port: server.address().port,
    accepted: () => accepted,
    close() {
      for (const socket of sockets) socket.destroy();
      return new Promise((r) => server.close(r));
    },
  };
}
