// The page in the real window: embedded files, commands, host services, permissions and events.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { makeHome, openSession, waitFor, run, productName } from "../harness.mjs";

let home;
let session;

before(async () => {
  home = makeHome();
  session = await openSession(home);
});

after(async () => {
  await session?.close();
  home?.remove();
});

test("the start page comes from the embedded files", async () => {
  const page = await session.browser.execute(() => ({
    origin: location.origin,
    hasRoot: document.getElementById("root") !== null,
    scripts: [...document.querySelectorAll("script[type=module]")].map((s) => s.getAttribute("src")),
  }));
  assert.equal(page.origin, "app://localhost");
  assert.ok(page.hasRoot);
  assert.ok(page.scripts.length > 0);
  // The entry module ran: it filled the root element.
  await waitFor("the entry module", () =>
    session.browser.execute(() => document.getElementById("root").childNodes.length > 0),
  );
});

test("a command round trip: protect_secret and unprotect_secret", async () => {
  const sealed = await session.invoke("protect_secret", { text: "代理密码 p@ss" });
  assert.ok(sealed.ok?.startsWith("enc1:"), JSON.stringify(sealed));
  assert.deepEqual(await session.invoke("unprotect_secret", { text: sealed.ok }), { ok: "代理密码 p@ss" });
  const refused = await session.invoke("unprotect_secret", { text: 7 });
  assert.match(refused.err, /`text` for command `unprotect_secret`/);
  assert.match((await session.invoke("Protect_Secret", { text: "x" })).err, /not found/);
});

test("a host-service round trip: the database is created and migrated on load", async () => {
  assert.deepEqual(await session.invoke("plugin:sql|load", { db: "sqlite:data_1.0.3.db" }), { ok: "sqlite:data_1.0.3.db" });
  const tables = await session.invoke("plugin:sql|select", {
    db: "sqlite:data_1.0.3.db",
    query: "SELECT name FROM sqlite_master WHERE type = 'table' AND name = $1 OR name = $2 ORDER BY name",
    values: ["browsers", "extensions"],
  });
  assert.deepEqual(tables, { ok: [{ name: "browsers" }, { name: "extensions" }] });
  assert.deepEqual(await session.invoke("plugin:app|version"), { ok: "1.1.2" });
});

test("host services outside the permission set are refused", async () => {
  for (const command of ["plugin:window|set_title", "plugin:sql|close"]) {
    const answer = await session.invoke(command, { db: "sqlite:data_1.0.3.db", value: "x" });
    assert.match(answer.err ?? "", /not allowed/, `${command}: ${JSON.stringify(answer)}`);
  }
  // The window keeps the product name: neither the refused request nor the document's own title
  // reaches it.
  await session.browser.execute(() => (document.title = "x"));
  const titled = async (name) =>
    (await run("xdotool", ["search", "--all", "--pid", String(session.appPid()), "--name", `^${name}$`])).code === 0;
  assert.ok(await titled(productName), "the window is titled with the product name");
  assert.ok(!(await titled("x")), "the page retitled the window");
  const forbidden = await session.invoke("plugin:fs|exists", { path: home.base });
  assert.match(forbidden.err, /^forbidden path:/);
});

test("browser-exit reaches the page's listener when a browser ends by itself", async () => {
  const id = "e2e-exit-" + Date.now();
  home.configureFakeBrowser(id, { exit_after_ms: 700 });
  await session.browser.execute(() => {
    window.__exits = [];
    window.addEventListener("ondrask:event", (e) => {
      if (e.detail.event === "browser-exit") window.__exits.push(e.detail.payload);
    });
  });
  await session.invoke("plugin:event|listen", { event: "browser-exit", target: { kind: "Any" }, handler: 4242 });
  const started = await session.invoke("start_browser", { id, engine: "chrome" });
  assert.deepEqual(started, { ok: { debug_port: 0, id } });
  await waitFor("browser-exit", () => session.browser.execute((want) => window.__exits.includes(want), id));
  const running = await session.invoke("get_running_browser_list");
  assert.ok(!running.ok.some((entry) => entry.id === id));
});

test("a reload on a client path serves the start page, which shows that path's page again", async () => {
  await session.browser.execute(() => (window.__beforeReload = true));
  await session.browser.url("app://localhost/about");
  await waitFor("the about page after the reload", () =>
    session.browser.execute(
      () =>
        window.__beforeReload === undefined &&
        location.href === "app://localhost/about" &&
        document.getElementById("root")?.innerText.includes("版本 1.1.2"),
    ),
  );
});
