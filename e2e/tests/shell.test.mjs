// The shell as the page meets it: a window that keeps the application's page, an origin that answers
// like a web server, requests that cannot harm the process, replies in their written order.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { createServer } from "node:http";
import { makeHome, openSession, waitFor, sleep, freePort } from "../harness.mjs";

const videoPath = "/bg20254151514441.mp4";
let home;
let session;

before(async () => {
  home = makeHome();
  // Nothing listens there: a proxy check fails at once.
  home.env.ONDRASK_IP_INFO_URL = `http://127.0.0.1:${await freePort()}/json`;
  session = await openSession(home);
});

after(async () => {
  await session?.close();
  home?.remove();
});

// The page posts `text` as it stands and gets the reply as the page's transport receives it.
function postRaw(text) {
  return session.browser.executeAsync((message, done) => {
    window.webkit.messageHandlers.ipc
      .postMessage(message)
      .then((reply) => done({ ok: reply }))
      .catch((error) => done({ err: String(error && error.message !== undefined ? error.message : error) }));
  }, text);
}

const pageIntact = () =>
  session.browser.execute(
    () =>
      location.origin === "app://localhost" &&
      window.__stillHere === true &&
      document.getElementById("root")?.childNodes.length > 0,
  );

test("the proxy check's HTTP and TLS libraries are loaded with the first check: not at start, for a password, nor for a browser", async () => {
  const maps = () => readFileSync(`/proc/${session.appPid()}/maps`, "utf8");
  const loaded = () => ["/libcurl", "/libssl", "/libcrypto"].filter((library) => maps().includes(library));
  assert.deepEqual(loaded(), [], "loaded at start");

  const sealed = await session.invoke("protect_secret", { text: "p@ss" });
  assert.deepEqual(await session.invoke("unprotect_secret", { text: sealed.ok }), { ok: "p@ss" });
  assert.deepEqual(loaded(), [], "loaded to protect a password");

  // One browser behind a bridge, whose configuration goes out encrypted, and one without.
  const bridged = await session.invoke("start_browser", {
    id: "bridged", engine: "chrome", browserDebugPort: await freePort(), protocol: "socks5", host: "127.0.0.1",
    port: await freePort(), username: "user", password: "p@ss",
  });
  assert.equal(bridged.ok?.id, "bridged", JSON.stringify(bridged));
  const started = await session.invoke("start_browser", { id: "lazy", engine: "chrome", browserDebugPort: await freePort() });
  assert.equal(started.ok?.id, "lazy", JSON.stringify(started));
  for (const id of ["bridged", "lazy"]) {
    // Stopped once its DevTools endpoint listens, so that the stop goes over it.
    await waitFor("the launch record", () => home.fakeBrowserLaunch(id));
    const stopped = await session.invoke("stop_browser", { id });
    assert.ok(!stopped.err, JSON.stringify(stopped));
    assert.deepEqual(await waitFor("the browser's exit", () => home.fakeBrowserExit(id)), { reason: "Browser.close" });
  }
  assert.deepEqual(loaded(), [], "loaded for a browser");

  const checked = await session.invoke("ping", { options: null });
  assert.match(JSON.stringify(checked), /refused|connect/i);
  assert.ok(loaded().includes("/libcurl"), "not loaded by the check");
});

test("the workbook writer is loaded with the first export, not at start", async () => {
  const loaded = () => readFileSync(`/proc/${session.appPid()}/maps`, "utf8").includes("/libxlsxwriter");
  assert.equal(loaded(), false, "loaded at start");
  const path = `${home.base}/first-export.xlsx`;
  const exported = await session.invoke("export_excel", { path, data: [{ id: "1", name: "one", engine: "chrome" }] });
  assert.ok(!exported.err, JSON.stringify(exported));
  assert.ok(readFileSync(path).subarray(0, 2).equals(Buffer.from("PK")), "a workbook");
  assert.equal(loaded(), true, "not loaded by the export");
});

test("nothing the page does takes the window away from the application's page", async () => {
  const hits = [];
  const server = createServer((request, response) => {
    hits.push(request.url);
    response.end("<title>elsewhere</title>elsewhere");
  });
  const port = await freePort();
  await new Promise((r) => server.listen(port, "127.0.0.1", r));
  try {
    await waitFor("the interface", () => session.browser.execute(() => document.getElementById("root")?.childNodes.length > 0));
    await session.browser.execute(() => (window.__stillHere = true));
    const away = [
      `location.href = "http://127.0.0.1:${port}/script"`,
      `location.assign("file:///etc/hostname")`,
      `(() => { const a = document.createElement("a"); a.href = "http://127.0.0.1:${port}/link"; document.body.append(a); a.click(); a.remove(); })()`,
      `(() => { const a = document.createElement("a"); a.href = "http://127.0.0.1:${port}/blank"; a.target = "_blank"; document.body.append(a); a.click(); a.remove(); })()`,
      `window.open("http://127.0.0.1:${port}/open")`,
    ];
    for (const script of away) {
      await session.browser.execute(script);
      // A navigation that was let through starts within this time; nothing may start.
      await sleep(1000);
      assert.ok(await pageIntact(), `the page was replaced after ${script}`);
    }
    assert.deepEqual(hits, []);
  } finally {
    server.close();
  }
});

test("the application's origin answers with status, type, length and byte ranges", async () => {
  const answers = await session.browser.executeAsync((video, done) => {
    const head = async (path, headers = {}) => {
      const response = await fetch(path, { headers });
      const body = await response.arrayBuffer();
      return {
        status: response.status,
        type: response.headers.get("Content-Type"),
        length: response.headers.get("Content-Length"),
        range: response.headers.get("Content-Range"),
        bytes: body.byteLength,
      };
    };
    Promise.all([head("/"), head("/browsers/"), head(video), head(video, { Range: "bytes=0-99" }), head(video, { Range: "bytes=-10" })])
      .then(done)
      .catch((error) => done({ error: String(error) }));
  }, videoPath);
  assert.ok(Array.isArray(answers), JSON.stringify(answers));
  const [start, route, whole, first, last] = answers;
  for (const page of [start, route]) {
    assert.equal(page.status, 200);
    assert.match(page.type, /^text\/html/);
    assert.equal(Number(page.length), page.bytes);
  }
  assert.equal(whole.status, 200);
  assert.equal(whole.type, "video/mp4");
  assert.equal(Number(whole.length), whole.bytes);
  assert.ok(whole.bytes > 1000);
  assert.deepEqual(first, { status: 206, type: "video/mp4", length: "100", range: `bytes 0-99/${whole.bytes}`, bytes: 100 });
  assert.deepEqual(last, {
    status: 206,
    type: "video/mp4",
    length: "10",
    range: `bytes ${whole.bytes - 10}-${whole.bytes - 1}/${whole.bytes}`,
    bytes: 10,
  });
});

test("the author card's video plays, muted and looping", async () => {
  await session.browser.url("app://localhost/about");
  const video = await waitFor("the author card's video", () =>
    session.browser.execute(() => {
      const element = document.querySelector('[data-testid="author-card"] video');
      return element ? { muted: element.muted, loop: element.loop } : null;
    }),
  );
  assert.deepEqual(video, { muted: true, loop: true });
  const state = () =>
    session.browser.execute(() => {
      const element = document.querySelector('[data-testid="author-card"] video');
      return { readyState: element.readyState, time: element.currentTime, error: element.error?.code ?? null };
    });
  let seen = await state();
  const playing = await waitFor(
    "the video to play",
    async () => {
      seen = await state();
      if (seen.error !== null) throw new Error(`the video failed with error ${seen.error}`);
      return seen.readyState >= 2 && seen.time > 0 && seen;
    },
    { timeout: 30000 },
  ).catch((error) => {
    throw new Error(`${error.message}: ${JSON.stringify(seen)}`);
  });
  await waitFor("the video's time to advance", async () => (await state()).time > playing.time, { timeout: 30000 });
});

test("a request nested past the limit is refused before any service runs, and the process lives on", async () => {
  const rid = (await session.invoke("plugin:store|load", { path: "nested.json" })).ok;
  assert.equal(typeof rid, "number");
  const deep = "[".repeat(100000) + "]".repeat(100000);
  const set = await postRaw(`{"cmd":"plugin:store|set","args":{"rid":${rid},"key":"deep","value":${deep}}}`);
  assert.match(set.err ?? "", /nested deeper than/, JSON.stringify(set).slice(0, 200));
  const emit = await postRaw(`{"cmd":"plugin:event|emit","args":{"event":"e","payload":${deep}}}`);
  assert.match(emit.err ?? "", /nested deeper than/);
  // The store holds nothing of it, and reading it back works.
  assert.deepEqual(await session.invoke("plugin:store|get", { rid, key: "deep" }), { ok: [null, false] });
  const shallow = "[".repeat(20) + "1" + "]".repeat(20);
  assert.deepEqual(await postRaw(`{"cmd":"plugin:store|set","args":{"rid":${rid},"key":"k","value":${shallow}}}`), { ok: "null" });
  assert.deepEqual(await session.invoke("plugin:store|get", { rid, key: "k" }), { ok: [JSON.parse(shallow), true] });
});

// Posts `text` in pieces as the page's transport does, cutting it at `cuts` (character offsets).
function postPieces(id, text, cuts) {
  return session.browser.executeAsync(
    (pieceId, whole, at, done) => {
      const bounds = [0, ...at, whole.length];
      const sent = bounds.slice(1).map((end, i) =>
        window.webkit.messageHandlers.ipc.postMessage(
          `ipc:piece ${pieceId} ${end === whole.length ? "last" : "more"}\n${whole.slice(bounds[i], end)}`,
        ),
      );
      Promise.all(sent)
        .then((replies) => done({ ok: replies }))
        .catch((error) => done({ err: String(error && error.message !== undefined ? error.message : error) }));
    },
    id,
    text,
    cuts,
  );
}

test("a request sent in pieces is answered whole, its text intact across the cuts", async () => {
  const rid = (await session.invoke("plugin:store|load", { path: "pieces.json" })).ok;
  const value = "实例".repeat(400000) + "😀" + "x".repeat(1200000) + "😀";
  const text = JSON.stringify({ cmd: "plugin:store|set", args: { rid, key: "long", value } });
  // A cut between the halves of no pair, right after one, and through a three-byte character's text.
  const pair = text.indexOf("😀");
  const sent = await postPieces(41, text, [1000, pair + 2, text.length - 5]);
  assert.deepEqual(sent, { ok: ["null", "null", "null", "null"] });
  const read = await session.invoke("plugin:store|get", { rid, key: "long" });
  assert.equal(read.ok?.[1], true);
  assert.equal(read.ok[0] === value, true, "the value read back differs");
  // A piece without its place is refused; a request left unfinished holds nothing up.
  assert.match((await postRaw("ipc:piece 42 maybe\n{}")).err ?? "", /invalid request/);
  assert.deepEqual(await postRaw('ipc:piece 43 more\n{"cmd":'), { ok: "null" });
  assert.deepEqual(await session.invoke("plugin:store|get", { rid, key: "missing" }), { ok: [null, false] });
});

test("an export sent in pieces writes the workbook that the same request sent whole writes, or refuses it as that one would", async () => {
  const fields = ["id", "name", "engine", "protocol", "host", "port", "username", "password", "tag", "default_url",
    "browser_debug_port"];
  // Several thousand, as the records are written a few thousand at a time.
  const rows = Array.from({ length: 2500 }, (_, n) => fields.map((field) => (field === "engine" ? "edge" : n % 7 === 3 && field !== "name" ? null : `${field} 实例😀 ${n}`)));
  rows[5] = Object.fromEntries(fields.map((field) => [field, `对象 ${field}`]));  // a record may come as an object too
  const request = (path, data) => JSON.stringify({ cmd: "export_excel", args: { path, data } });
  const cutsOf = (text) => [20, text.indexOf("[[") + 1, text.indexOf("😀") + 2, text.indexOf("对象"), text.length - 3];
  const whole = `${home.base}/whole.xlsx`, inPieces = `${home.base}/pieces.xlsx`;
  assert.deepEqual(await postRaw(request(whole, rows)), { ok: "null" });
  const text = request(inPieces, rows);
  assert.deepEqual(await postPieces(51, text, cutsOf(text)), { ok: ["null", "null", "null", "null", "null", "null"] });
  const read = async (path) => (await session.invoke("import_excel", { path })).ok;
  assert.equal((await read(inPieces)).length, 2500);
  assert.deepEqual(await read(inPieces), await read(whole));

  // Refused as the whole request is, with the file left as it was.
  const refused = `${home.base}/refused.xlsx`;
  const cases = [
    [[...rows.slice(0, 2200), ["short"], ...rows.slice(2200)], refused],
    [[...rows, 7], refused],
    [rows, home.base],  // a folder
  ];
  for (const [data, path] of cases) {
    const expected = (await postRaw(request(path, data))).err;
    assert.ok(expected, "the whole request is refused");
    const sent = request(path, data);
    assert.deepEqual((await postPieces(52, sent, cutsOf(sent))).err, expected);
    assert.equal(existsSync(refused), false);
  }
  // A request that ends short, after records were taken, writes nothing either.
  const cut = request(refused, rows).slice(0, -50);
  assert.match((await postPieces(53, cut, [cut.length - 100])).err ?? "", /invalid request/);
  assert.equal(existsSync(refused), false);
});

test("replies reach the page with their members in the order written", async () => {
  const keysOf = (reply) => {
    const value = typeof reply === "string" ? JSON.parse(reply) : reply;
    return Array.isArray(value) ? value.map((item) => Object.keys(item)) : Object.keys(value);
  };
  const ids = ["order-a", "order-b", "order-c"];
  for (const id of ids) {
    const started = await postRaw(JSON.stringify({ cmd: "start_browser", args: { id, engine: "chrome", browserDebugPort: await freePort() } }));
    assert.ok(started.ok !== undefined, JSON.stringify(started));
    assert.deepEqual(keysOf(started.ok), ["debug_port", "id"]);
  }
  const list = await postRaw(JSON.stringify({ cmd: "get_running_browser_list", args: {} }));
  assert.deepEqual(keysOf(list.ok), ids.map(() => ["debug_port", "id"]));
  for (const id of ids) assert.deepEqual(await session.invoke("stop_browser", { id }), { ok: null });

  // Records read from a workbook carry their fields in the record's order.
  const fields = ["id", "name", "engine", "protocol", "host", "port", "username", "password", "tag", "default_url",
    "browser_debug_port"];
  const record = (n) => Object.fromEntries(fields.map((field) => [field, field === "engine" ? "chrome" : `${field}-${n}`]));
  const path = `${home.base}/order.xlsx`;
  const exported = await postRaw(JSON.stringify({ cmd: "export_excel", args: { path, data: [1, 2, 3].map(record) } }));
  assert.equal(exported.err, undefined, exported.err);
  const imported = await postRaw(JSON.stringify({ cmd: "import_excel", args: { path } }));
  assert.equal(imported.err, undefined, imported.err);
  assert.deepEqual(keysOf(imported.ok), [1, 2, 3].map(() => fields));
});
