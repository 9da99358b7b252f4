// Replies that worker threads answer, many at once: the SQL pool and the command runtime answer the
// page while the main thread delivers earlier answers. Each reply keeps objects of the web view,
// which must be released on the main thread only (the debug build asserts it where they are
// released, and ends there if one is released elsewhere).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { makeHome, openSession, waitForPath } from "../harness.mjs";

let home;
let session;

before(async () => {
  home = makeHome();
  session = await openSession(home);
  await waitForPath(session.browser, "/browsers");
  const loaded = await session.invoke("plugin:sql|load", { db: "sqlite:data_1.0.3.db" });
  assert.ok(loaded.ok !== undefined, JSON.stringify(loaded));
});

after(async () => {
  await session?.close();
  home?.remove();
});

test("thousands of replies answered from worker threads all reach the page, and the application runs on", async () => {
  const rounds = 10;
  const perRound = 300;
  for (let round = 0; round < rounds; round++) {
    const answered = await session.browser.executeAsync((count, done) => {
      const ipc = window.webkit.messageHandlers.ipc;
      const calls = [];
      for (let i = 0; i < count; i++) {
        const request = i % 3 === 0
          ? { cmd: "get_running_browser_list", args: {} }
          : { cmd: "plugin:sql|select", args: { db: "sqlite:data_1.0.3.db", query: "SELECT $1 AS n", values: [i] } };
        calls.push(ipc.postMessage(JSON.stringify(request)).then(() => 1, () => 0));
      }
      Promise.all(calls).then((results) => done(results.reduce((a, b) => a + b, 0)));
    }, perRound);
    assert.equal(answered, perRound, `round ${round}`);
    assert.equal(session.appExitCode(), null, `the application ended in round ${round}`);
  }
});
