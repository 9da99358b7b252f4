// The tray's "退出": every running browser is asked to close, work in flight is cancelled, and the
// process exits 0 without leaving a child behind.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import {
  makeHome,
  openSession,
  waitFor,
  freePort,
  busNameOf,
  activateQuit,
  run,
  childrenOf,
  processRunning,
  silentListener,
  productName,
} from "../harness.mjs";

const cleanups = [];
after(async () => {
  for (const cleanup of cleanups.reverse()) await cleanup();
});

async function session() {
  const home = makeHome();
  cleanups.push(() => home.remove());
  return { home, open: async () => {
    const opened = await openSession(home);
    cleanups.push(() => opened.close());
    return opened;
  } };
}

// The browsers and bridges that the application started (not the web view's own processes).
const instanceProcesses = (pid) =>
  childrenOf(pid).filter((child) => {
    try {
      return /google-chrome|pclient/.test(readFileSync(`/proc/${child}/cmdline`, "utf8"));
    } catch {
      return false;
    }
  });

test("quit stops every running browser and exits with 0", async (t) => {
  const { home, open } = await session();
  const app = await open();
  const ids = ["quit-a", "quit-b", "quit-c"];
  for (const id of ids) {
    const started = await app.invoke("start_browser", { id, engine: "chrome", browserDebugPort: await freePort() });
    if (started.err?.includes("not found")) return t.skip("start_browser is not part of this build");
    assert.equal(started.ok?.id, id, JSON.stringify(started));
  }
  const running = await app.invoke("get_running_browser_list");
  assert.deepEqual(running.ok.map((e) => e.id).sort(), ids);

  const bus = await waitFor("the application on the session bus", () => busNameOf(app.appPid()));
  await activateQuit(bus);
  const code = await waitFor("the application's exit", () => app.appExitCode() !== null && app.appExitCode() + 1);
  assert.equal(code - 1, 0);
  for (const id of ids) assert.deepEqual(home.fakeBrowserExit(id), { reason: "Browser.close" }, id);
});

test("quit ends at once with a proxy check and a stop in flight against silent peers", async () => {
  const ipInfo = await silentListener();
  cleanups.push(() => ipInfo.close());
  const { home, open } = await session();
  home.env.ONDRASK_IP_INFO_URL = `https://127.0.0.1:${ipInfo.port}/json`;
  const app = await open();
  const pid = app.appPid();

  // The browser's endpoint takes Browser.close and never answers it; a second instance runs behind
  // a bridge.
  home.configureFakeBrowser("silent", { close: "hang" });
  const silent = await app.invoke("start_browser", { id: "silent", engine: "chrome", browserDebugPort: await freePort() });
  assert.equal(silent.ok?.id, "silent", JSON.stringify(silent));
  const bridged = await app.invoke("start_browser", {
    id: "bridged", engine: "chrome", protocol: "socks5", host: "127.0.0.1", port: await freePort(),
  });
  assert.equal(bridged.ok?.id, "bridged", JSON.stringify(bridged));
  const children = instanceProcesses(pid);
  assert.equal(children.length, 3, `two browsers and a bridge: ${children}`);

  // Both requests stay pending in the page.
  await app.browser.execute(() => {
    const send = (cmd, args) => window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({ cmd, args }));
    window.inFlight = [send("ping", { options: null }), send("stop_browser", { id: "silent" })];
  });
  const closes = () => {
    const file = join(home.profileDir("silent"), "fake-browser-closes.json");
    return existsSync(file) ? JSON.parse(readFileSync(file, "utf8")).count : 0;
  };
  await waitFor("the check and the stop in flight", () => ipInfo.accepted() > 0 && closes() > 0);

  const windowId = (await run("xdotool", ["search", "--all", "--pid", String(pid), "--name", `^${productName}$`])).stdout.trim().split("\n")[0];
  assert.ok(windowId, "the window");
  const bus = await waitFor("the application on the session bus", () => busNameOf(pid));
  const quitting = activateQuit(bus);
  // Bounds that only catch a hang: the window must not wait for the stop-all, nor the exit for
  // the DevTools reply limit or the check's own time limit.
  await waitFor("the window to go", async () => {
    const info = await run("xwininfo", ["-id", windowId]);
    return info.code !== 0 || !/Map State: IsViewable/.test(info.stdout);
  }, { timeout: 5000, interval: 50 });
  const code = await waitFor("the application's exit", () => app.appExitCode() !== null && app.appExitCode() + 1, {
    timeout: 20000,
  });
  await quitting;
  assert.equal(code - 1, 0);
  const left = children.filter(processRunning);
  assert.deepEqual(left, [], `children left running: ${left}`);
});
