// The tray's "退出" with three running browsers: each is asked to close, then the process exits 0.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { makeHome, openSession, waitFor, freePort, busNameOf, activateQuit, run } from "../harness.mjs";

const home = makeHome();
let session;

after(async () => {
  await session?.close();
  home.remove();
});

test("quit stops every running browser and exits with 0", async (t) => {
  session = await openSession(home);
  const ids = ["quit-a", "quit-b", "quit-c"];
  for (const id of ids) {
    const started = await session.invoke("start_browser", { id, engine: "chrome", browserDebugPort: await freePort() });
    if (started.err?.includes("not found")) return t.skip("start_browser is not part of this build");
    assert.equal(started.ok?.id, id, JSON.stringify(started));
  }
  const running = await session.invoke("get_running_browser_list");
  assert.deepEqual(running.ok.map((e) => e.id).sort(), ids);

  const pid = (await run("pgrep", ["-n", "-f", "vantorel --automation"])).stdout.trim();
  const bus = await waitFor("the application on the session bus", () => busNameOf(Number(pid)));
  await activateQuit(bus);
  const code = await waitFor("the application's exit", () => session.appExitCode() !== null && session.appExitCode() + 1, {
    timeout: 30000,
  });
  assert.equal(code - 1, 0);
  for (const id of ids) assert.deepEqual(home.fakeBrowserExit(id), { reason: "Browser.close" }, id);
});
