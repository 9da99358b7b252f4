// The window as the X server sees it: title, size, close-to-hide, and the second start.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { makeHome, start, run, waitFor, sleep, appBinary, x11Close, productName, busNameOf, activateQuit, hangBound } from "../harness.mjs";

const home = makeHome();
let app;
let windowId;

const windowInfo = async () => (await run("xwininfo", ["-id", windowId])).stdout;
const mapState = async () => (await windowInfo()).match(/Map State: (\w+)/)?.[1];

before(async () => {
  app = start(appBinary, [], home.env);
  windowId = await waitFor("the window", async () => {
    const found = await run("xdotool", ["search", "--name", `^${productName}$`]);
    return found.code === 0 ? found.stdout.trim().split("\n")[0] : null;
  }).catch((error) => {
    const state = app.child.exitCode ?? app.child.signalCode ?? "running";
    throw new Error(`${error.message}; the application: ${state}\n${app.output()}`);
  });
});

after(async () => {
  await app?.stop();
  home.remove();
});

test("the window is titled, 1400 by 900, centred, at least 800 by 600", async () => {
  const info = await windowInfo();
  assert.match(info, /Width: 1400/);
  assert.match(info, /Height: 900/);
  const screen = (await run("xwininfo", ["-root"])).stdout;
  const width = Number(screen.match(/Width: (\d+)/)[1]);
  const height = Number(screen.match(/Height: (\d+)/)[1]);
  assert.match(info, new RegExp(`Absolute upper-left X:\\s+${(width - 1400) / 2}\\b`));
  assert.match(info, new RegExp(`Absolute upper-left Y:\\s+${(height - 900) / 2}\\b`));
  const hints = (await run("xprop", ["-id", windowId, "WM_NORMAL_HINTS", "WM_NAME", "_NET_WM_NAME"])).stdout;
  assert.match(hints, /minimum size: 800 by 600/);
  assert.doesNotMatch(hints, /maximum size/);
  assert.match(hints, new RegExp(productName));
});

test("closing hides the window and the process stays; a second start shows it and exits 0", async () => {
  await run(x11Close, [windowId]);
  await waitFor("the hidden window", async () => (await mapState()) === "IsUnMapped");
  assert.equal(app.child.exitCode, null);

  const second = await run(appBinary, ["--ignored-argument"], { env: home.env });
  assert.equal(second.code, 0, second.stderr);
  await waitFor("the shown window", async () => (await mapState()) === "IsViewable");
  // The second start made no window of its own.
  const windows = (await run("xdotool", ["search", "--name", `^${productName}$`])).stdout.trim().split("\n");
  assert.equal(windows.length, 1);
});

test("a second start with the automation switch hands over too and opens no window", async () => {
  const second = await run(appBinary, ["--automation"], { env: home.env });
  assert.equal(second.code, 0, second.stderr);
  const windows = (await run("xdotool", ["search", "--name", `^${productName}$`])).stdout.trim().split("\n");
  assert.equal(windows.length, 1);
  assert.equal(app.child.exitCode, null);
});

test("the tray's quit with no running browser ends the process with 0", async () => {
  const bus = await waitFor("the application on the session bus", () => busNameOf(app.child.pid));
  await activateQuit(bus);
  const { code } = await Promise.race([
    app.exited,
    sleep(hangBound).then(() => assert.fail(`the process did not end: ${app.output()}`)),
  ]);
  assert.equal(code, 0, app.output());
});

test("without a session bus a second start still hands over and exits 0", async () => {
  const lonely = makeHome();
  const env = { ...lonely.env, DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent" };
  const first = start(appBinary, [], env);
  try {
    const id = await waitFor("the window", async () => {
      const found = await run("xdotool", ["search", "--all", "--pid", String(first.child.pid), "--name", `^${productName}$`]);
      return found.code === 0 ? found.stdout.trim().split("\n")[0] : null;
    });
    await run(x11Close, [id]);
    const state = async () => (await run("xwininfo", ["-id", id])).stdout.match(/Map State: (\w+)/)?.[1];
    await waitFor("the hidden window", async () => (await state()) === "IsUnMapped");
    const second = await run(appBinary, [], { env });
    assert.equal(second.code, 0, second.stderr);
    await waitFor("the shown window", async () => (await state()) === "IsViewable").catch((e) => {
      throw new Error(`${e.message}\nfirst: ${first.output()}\nsecond: ${second.stdout}${second.stderr}`);
    });
    assert.equal(first.child.exitCode, null);
  } finally {
    await first.stop();
    lonely.remove();
  }
});

test("a start that cannot make its window ends with 101 and says why", async () => {
  const headless = makeHome();
  try {
    const env = { ...headless.env };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const result = await run(appBinary, [], { env });
    assert.equal(result.code, 101, result.stderr);
    assert.match(result.stderr, /^error while running the application: /m);
  } finally {
    headless.remove();
  }
});
