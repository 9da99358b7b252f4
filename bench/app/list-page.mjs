// The instance list in the real window, as ratios measured in one run with alternating rounds, each
// stated as the median of the per-round ratios and their range:
//   headline: a keystroke in the name search, key to the frame that shows the filtered table, at
//      10,000 and at 100 records, against the same in a bare GTK + WebKitGTK window on a plain input
//      over a plain table of as many records that it filters (list-page.c showing list-page.html);
//      all keys, and the last one alone, which clears the search and brings every row back;
//   1. entering the list with 10,000 records against entering it with 100 (the page shows 100 rows
//      either way): from the click on the link to the first painted frame that shows rows;
//   2. the same keystrokes, key to the next frame (the typed character) against the bare window; and
//      the script work per key, key down to the end of its input event, at 100 and 10,000 records;
//   3. scrolling the 100-row page: the interval between frames while the page scrolls a step each
//      frame, against the plain table in the bare window, and against cut-down pages in the same
//      window (list-page-library.mjs), which tell what scrolling costs in the web stack itself: the
//      same table in the library's layout and its stylesheet, and the list page's controls as the
//      library draws them, once without and once with the card's shadow.
//
//   node bench/app/list-page.mjs [rounds, default 15] [keystrokes per round, default 6] [[label=]path ...]
//
// The applications named (default: ONDRASK_APP, or else the release build), e.g. an old and a new
// build, and the bare window each run on a virtual display of their own, side by side, in one D-Bus
// session, in an order that turns from round to round; start it through bench/app/list-page.sh.
// Keystrokes: digits, then as many backspaces.
import { spawn } from "node:child_process";
import { connect } from "node:net";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { cpus, loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { createRequire } from "node:module";
import { pathToFileURL } from "node:url";
import { writeLibraryControlsPage, writeLibraryTablePage } from "./list-page-library.mjs";
import { appBinary, freePort, makeHome, navigate, openSession, root, run, sleep, start, waitFor } from "../../e2e/harness.mjs";

// The WebDriver client of the end-to-end tests, for the bare window's session.
const { remote } = await import(pathToFileURL(createRequire(join(root, "e2e/package.json")).resolve("webdriverio")).href);

const numbers = process.argv.slice(2).filter((arg) => /^\d+$/.test(arg));
const named = process.argv.slice(2).filter((arg) => !/^\d+$/.test(arg));
const rounds = Number(numbers[0] ?? 15);
const keystrokes = Number(numbers[1] ?? 6);
const subjects = (named.length > 0 ? named : [`application=${appBinary}`]).map((arg) => {
  const at = arg.indexOf("=");
  return at < 0 ? { label: arg, binary: arg } : { label: arg.slice(0, at), binary: arg.slice(at + 1) };
});
const scrollFrames = 40;
const LARGE = 10000;
const SMALL = 100;

const median = (values) => {
  if (values.length === 0) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor((sorted.length - 1) / 2)];
};
const p95 = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(0.95 * sorted.length))];
};

// A virtual display of its own, so that neither window covers the other.
async function startDisplay() {
  const server = spawn("Xvfb", ["-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "pipe", "ignore"],
  });
  const number = await new Promise((resolve, reject) => {
    let text = "";
    server.stdout.on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) resolve(text.trim());
    });
    server.once("exit", () => reject(new Error("Xvfb ended")));
  });
  return { display: `:${number}`, stop: () => server.kill("SIGKILL") };
}

const portOpen = (port) =>
  new Promise((resolve) => {
    const socket = connect({ host: "127.0.0.1", port }, () => (socket.destroy(), resolve(true)));
    socket.once("error", () => resolve(false));
  });

// The bare window, built here once.
async function buildBareWindow(work) {
  const binary = join(work, "list-page-floor");
  const flags = await run("pkg-config", ["--cflags", "--libs", "gtk+-3.0", "webkit2gtk-4.1"]);
  const built = await run("gcc", ["-O2", "-o", binary, join(root, "bench/app/list-page.c"), ...flags.stdout.trim().split(/\s+/)], {
    timeout: 120000,
  });
  if (built.code !== 0) throw new Error(`gcc: ${built.stderr}`);
  return binary;
}

// The bare window showing a page, on a display of its own, under WebDriver.
async function openBareWindow(binary, page) {
  const { display, stop: stopDisplay } = await startDisplay();
  const port = await freePort();
  const driver = start("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], { ...process.env, DISPLAY: display });
  await waitFor("WebKitWebDriver", () => portOpen(port));
  const browser = await remote({
    hostname: "127.0.0.1",
    port,
    logLevel: "error",
    connectionRetryCount: 3,
    capabilities: { "webkitgtk:browserOptions": { binary, args: [page] } },
  });
  await waitFor("the bare window's page", () => browser.execute(() => document.querySelectorAll("tbody tr").length === 100));
  return {
    browser,
    async close() {
      await browser.deleteSession().catch(() => {});
      await driver.stop();
      stopDisplay();
    },
  };
}

// Keys typed into the search field: per key, the script work from the key going down to the end of
// its input event, the time to the next frame (the typed character on screen), and the time to the
// frame after the table has changed for it (the list following the search). Each key waits for
// both and a short pause (a typist's pace), so no key is charged with the work of the one before.
async function typeKeys(browser, count) {
  const search = await browser.$('input[placeholder="搜索名称..."]');
  await browser.execute(() => {
    window.__keys = [];
    window.__handled = [];
    window.__listed = [];
    window.__whole = [];
    if (window.__keyWatch) return;
    window.__keyWatch = true;
    let down = null;
    let pending = null;  // the key waiting for the table to change
    let changed = null;  // the key whose table changes are followed to the last
    const inTable = (records) =>
      records.filter((record) => (record.target.nodeType === 1 ? record.target : record.target.parentElement)?.closest("table"));
    new MutationObserver((records) => {
      const changes = inTable(records);
      if (changes.length === 0) return;
      window.__tableChangedAt = performance.now();
      // The first frame counts from the first change of the table's content; rows shown or hidden
      // again (their attributes alone) count for the frame after the last change.
      if (pending && changes.some((record) => record.type !== "attributes")) pending();
      if (changed) changed();
    }).observe(document.body, {
      childList: true,
      subtree: true,
      characterData: true,
      attributes: true,
    });
    document.addEventListener("keydown", () => (down = performance.now()), true);
    // Armed before the page's own handlers see the input, so a table changed inside them counts too.
    document.addEventListener(
      "input",
      () => {
        const start = down;
        const key = window.__listed.length;
        pending = () => {
          pending = null;
          requestAnimationFrame(() => window.__listed.push(performance.now() - start));
        };
        changed = () => requestAnimationFrame(() => (window.__whole[key] = performance.now() - start));
      },
      true,
    );
    document.addEventListener("input", () => {
      const start = down;
      window.__handled.push(performance.now() - start);
      requestAnimationFrame(() => window.__keys.push(performance.now() - start));
    });
  });
  await search.click();
  const typed = [..."1234".slice(0, Math.ceil(count / 2))];
  while (typed.length < count) typed.push("\uE003");
  for (let i = 0; i < typed.length; i++) {
    await search.addValue(typed[i]);
    await waitFor("the frames after the key", () => browser.execute((n) => window.__keys.length > n && window.__listed.length > n, i), {
      timeout: 30000,
      interval: 20,
    });
    // Until the table has not changed for a while: rows below the window may follow a frame later.
    await waitFor("the table at rest", () => browser.execute(() => performance.now() - window.__tableChangedAt > 150), {
      timeout: 30000,
      interval: 20,
    });
  }
  return browser.execute(() => ({ frame: window.__keys, handled: window.__handled, listed: window.__listed, whole: window.__whole }));
}

// Scrolls the page a step per frame, down and back, and answers the intervals between frames.
async function scrollFrameIntervals(browser, frames) {
  await browser.setTimeout({ script: 300000 });  // a loaded machine draws slowly
  return browser.executeAsync((count, done) => {
    const scroller = document.scrollingElement;
    scroller.scrollTop = 0;
    const intervals = [];
    let last = null;
    let step = 60;
    const frame = (now) => {
      if (last !== null) intervals.push(now - last);
      last = now;
      if (intervals.length >= count) {
        scroller.scrollTop = 0;
        return done(intervals);
      }
      if (scroller.scrollTop + scroller.clientHeight + step > scroller.scrollHeight || scroller.scrollTop + step < 0) step = -step;
      scroller.scrollTop += step;
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(() => requestAnimationFrame(frame));
  }, frames);
}

const work = mkdtempSync(join(tmpdir(), "ondrask-list-bench-"));
const bareWindow = await buildBareWindow(work);
// The bare window with as many records as the application, once per count.
const floors = {};
for (const records of [LARGE, SMALL]) {
  floors[records] = await openBareWindow(bareWindow, `file://${join(root, "bench/app/list-page.html")}?records=${records}`);
}
// The same window on the cut-down pages: the web stack's layout and table, and the list page's
// controls as the library draws them, to tell the stack's cost from the application's. `against`:
// the application's scroll is also stated as a ratio to this page.
const cutDowns = [
  {
    label: "the library's layout and table",
    against: true,
    detail: "Mantine's AppShell and Table with its stylesheet, static markup, same texts",
    page: () => writeLibraryTablePage(root, work),
  },
  {
    label: "the list page's controls",
    against: true,
    detail: "the same layout with the page's toolbar, search bar, row controls and pagination, static markup; the card without shadow",
    page: () => writeLibraryControlsPage(root, work, { cardShadow: false }),
  },
  {
    label: "the list page's controls with the library's card shadow",
    against: false,
    page: () => writeLibraryControlsPage(root, work, { cardShadow: true }),
  },
];
for (const cutDown of cutDowns) {
  cutDown.window = await openBareWindow(bareWindow, await cutDown.page());
  cutDown.scroll = [];
}
const load = [];
const sampleLoad = () => load.push(loadavg()[0]);

// Figures by name, each a list of rounds, each round a list of values.
let round = 0;
const figureBook = () => {
  const book = {};
  return {
    add(name, ...values) {
      const rounds = (book[name] ??= []);
      (rounds[round] ??= []).push(...values);
    },
    all: (name) => (book[name] ?? []).flat(),
    round: (name, i) => book[name]?.[i] ?? [],
  };
};

// One application under test: its own home, display and session, its records ready to load.
async function openSubject({ label, binary }) {
  const home = makeHome();
  const display = await startDisplay();
  home.env.DISPLAY = display.display;
  const session = await openSession(home, { app: binary });
  const { browser } = session;
  await waitFor("the list page", () => browser.execute(() => location.pathname.startsWith("/browsers")));
  await waitFor("the database", async () => {
    try {
      return (await home.query("SELECT count(*) AS n FROM browsers"))[0]?.n === 0;
    } catch {
      return false;  // not created yet
    }
  });

  // Every record carries a protected password, as records saved by the form do.
  const secret = await session.invoke("protect_secret", { text: "proxy-password" });
  const fill = (records) => {
    const values = [];
    for (let i = 0; i < records; i++) {
      const tag = ["us", "de", "jp", "cn"][i % 4];
      values.push(`('id-${i}', '实例 ${i}', 'chrome', 'socks5', '127.0.0.1', '${1000 + (i % 60000)}', 'user${i}', ` +
        `'${secret.ok}', '${tag},group${i % 10}', NULL, '${9000 + (i % 1000)}')`);
    }
    const sql = join(home.base, `records-${records}.sql`);
    writeFileSync(sql, `BEGIN;\nDELETE FROM browsers;\nINSERT INTO browsers (id, name, engine, protocol, host, port, username, ` +
      `password, tag, default_url, browser_debug_port) VALUES\n${values.join(",\n")};\nCOMMIT;\n`);
    return sql;
  };
  const fills = { [LARGE]: fill(LARGE), [SMALL]: fill(SMALL) };

  // Entering the list: from the click on its link to the first painted frame that shows rows.
  const enter = async (records) => {
    await navigate(browser, "设置", "/settings");
    const loaded = await run("sqlite3", [home.databaseFile, `.read ${fills[records]}`]);
    if (loaded.code !== 0) throw new Error(`sqlite3: ${loaded.stderr}`);
    await browser.execute(() => {
      localStorage.setItem("defaultPageSize", "100");
      localStorage.setItem("currentPage", "1");
    });
    await sleep(300);
    sampleLoad();
    await browser.execute(() => {
      window.__entered = null;
      const link = [...document.querySelectorAll("nav a")].find((a) => a.textContent.trim() === "浏览器");
      const start = performance.now();
      const watch = () => {
        if (document.querySelector('[data-testid="browser-row"]')) {
          requestAnimationFrame(() => (window.__entered = performance.now() - start));
        } else {
          setTimeout(watch, 5);
        }
      };
      link.click();
      watch();
    });
    const ms = await waitFor("the rows", () => browser.execute(() => window.__entered), { timeout: 120000, interval: 20 });
    await waitFor("100 rows", () => browser.execute(() => document.querySelectorAll('[data-testid="browser-row"]').length === 100));
    await sleep(300);
    return ms;
  };

  const figures = figureBook();
  const measure = async (records, suffix) => {
    figures.add(`enter${suffix}`, await enter(records));
    const keys = await typeKeys(browser, keystrokes);
    figures.add(`keyFrame${suffix}`, ...keys.frame);
    figures.add(`keyWork${suffix}`, ...keys.handled);
    figures.add(`keyListed${suffix}`, ...keys.listed);
    figures.add(`keyCleared${suffix}`, keys.listed.at(-1));
    figures.add(`keyWhole${suffix}`, ...keys.whole);
    figures.add(`scroll${suffix}`, ...(await scrollFrameIntervals(browser, scrollFrames)));
  };
  return {
    label,
    figures,
    steps: [() => measure(LARGE, "Large"), () => measure(SMALL, "Small")],
    async close() {
      await session.close();
      display.stop();
      home.remove();
    },
  };
}

const opened = [];
try {
  for (const subject of subjects) opened.push(await openSubject(subject));
  const floorFigures = figureBook();
  const measureFloor = (records, suffix) => async () => {
    const { browser } = floors[records];
    const keys = await typeKeys(browser, keystrokes);
    floorFigures.add(`keyFrame${suffix}`, ...keys.frame);
    floorFigures.add(`keyWork${suffix}`, ...keys.handled);
    floorFigures.add(`keyListed${suffix}`, ...keys.listed);
    floorFigures.add(`keyCleared${suffix}`, keys.listed.at(-1));
    floorFigures.add(`keyWhole${suffix}`, ...keys.whole);
    if (records === LARGE) floorFigures.add("scroll", ...(await scrollFrameIntervals(browser, scrollFrames)));
  };
  const measureCutDowns = cutDowns.map((cutDown) => async () =>
    cutDown.scroll.push(...(await scrollFrameIntervals(cutDown.window.browser, scrollFrames))));

  for (round = 0; round < rounds; round++) {
    const steps = [...opened.flatMap((subject) => subject.steps), measureFloor(LARGE, "Large"), measureFloor(SMALL, "Small"), ...measureCutDowns];
    const turn = round % steps.length;
    for (const step of [...steps.slice(turn), ...steps.slice(0, turn)]) await step();
    process.stderr.write(`round ${round + 1}/${rounds}\n`);
  }

  const fl = (name) => median(floorFigures.all(name));
  // The ratio of two figures' medians in each round: its median over the rounds, and their range.
  const perRound = (a, nameA, b, nameB) => {
    const ratios = [];
    for (let i = 0; i < rounds; i++) ratios.push(median(a.round(nameA, i)) / median(b.round(nameB, i)));
    const sorted = ratios.filter(Number.isFinite).sort((x, y) => x - y);
    return `${median(sorted).toFixed(2)}x (rounds ${sorted[0].toFixed(2)}–${sorted.at(-1).toFixed(2)})`;
  };
  const row = (label, value, detail = "") => console.log(`| ${label} | ${value} | ${detail} |`);
  console.log(`| list page, ${rounds} rounds in turn, ${keystrokes} keys and ${scrollFrames} scroll frames each | figure: median of per-round ratios (range) | detail |`);
  console.log("|---|---|---|");
  for (const { label, figures: f } of opened) {
    const m = (name) => median(f.all(name));
    const tag = opened.length > 1 ? `${label}: ` : "";
    for (const [suffix, count] of [["Large", "10,000"], ["Small", "100"]]) {
      row(`${tag}key to the frame showing the filtered table, ${count} records / bare window`, perRound(f, `keyListed${suffix}`, floorFigures, `keyListed${suffix}`),
        `medians ${m(`keyListed${suffix}`).toFixed(1)} / ${fl(`keyListed${suffix}`).toFixed(1)} ms; p95 ${p95(f.all(`keyListed${suffix}`)).toFixed(1)} / ${p95(floorFigures.all(`keyListed${suffix}`)).toFixed(1)} ms; max ${Math.max(...f.all(`keyListed${suffix}`)).toFixed(1)} ms`);
      row(`${tag}   the key that clears the search, ${count} records / bare window`, perRound(f, `keyCleared${suffix}`, floorFigures, `keyCleared${suffix}`),
        `medians ${m(`keyCleared${suffix}`).toFixed(1)} / ${fl(`keyCleared${suffix}`).toFixed(1)} ms; max ${Math.max(...f.all(`keyCleared${suffix}`)).toFixed(1)} ms`);
      row(`${tag}   key to the frame after the table's last change (rows below the window included), ${count} records / bare window`,
        perRound(f, `keyWhole${suffix}`, floorFigures, `keyWhole${suffix}`),
        `medians ${m(`keyWhole${suffix}`).toFixed(1)} / ${fl(`keyWhole${suffix}`).toFixed(1)} ms; max ${Math.max(...f.all(`keyWhole${suffix}`)).toFixed(1)} ms`);
    }
    row(`${tag}1. enter the list, 10,000 / 100 records`, perRound(f, "enterLarge", f, "enterSmall"),
      `medians ${m("enterLarge").toFixed(0)} ms / ${m("enterSmall").toFixed(0)} ms`);
    row(`${tag}2. key to next frame, 10,000 records / bare window`, perRound(f, "keyFrameLarge", floorFigures, "keyFrameLarge"),
      `medians ${m("keyFrameLarge").toFixed(1)} / ${fl("keyFrameLarge").toFixed(1)} ms; p95 ${p95(f.all("keyFrameLarge")).toFixed(1)} / ${p95(floorFigures.all("keyFrameLarge")).toFixed(1)} ms`);
    row(`${tag}   key to next frame, 100 records / bare window`, perRound(f, "keyFrameSmall", floorFigures, "keyFrameSmall"),
      `medians ${m("keyFrameSmall").toFixed(1)} / ${fl("keyFrameSmall").toFixed(1)} ms; p95 ${p95(f.all("keyFrameSmall")).toFixed(1)} ms`);
    row(`${tag}   script work per key (key down to end of input), 100 / 10,000 records / bare window`,
      `${m("keyWorkSmall").toFixed(1)} / ${m("keyWorkLarge").toFixed(1)} / ${fl("keyWorkLarge").toFixed(1)} ms`,
      `max ${Math.max(...f.all("keyWorkSmall")).toFixed(1)} / ${Math.max(...f.all("keyWorkLarge")).toFixed(1)} ms`);
    row(`${tag}3. scroll frame interval, 10,000 records / bare window`, perRound(f, "scrollLarge", floorFigures, "scroll"),
      `medians ${m("scrollLarge").toFixed(1)} / ${fl("scroll").toFixed(1)} ms`);
    row(`${tag}   scroll frame interval, 100 records / bare window`, perRound(f, "scrollSmall", floorFigures, "scroll"),
      `median ${m("scrollSmall").toFixed(1)} ms`);
    for (const cutDown of cutDowns.filter((page) => page.against)) {
      row(`${tag}   scroll frame interval, 10,000 records / ${cutDown.label} (cut-down)`,
        `${(m("scrollLarge") / median(cutDown.scroll)).toFixed(2)}x`, "");
    }
  }
  for (const { label, detail, scroll } of cutDowns) {
    row(`cut-down: scroll frame interval, ${label} / bare window`, `${(median(scroll) / fl("scroll")).toFixed(2)}x`,
      `median ${median(scroll).toFixed(1)} ms${detail ? ` (${detail})` : ""}`);
  }
  row("load average (1 min) while measuring", `${median(load).toFixed(1)}`, `${cpus().length} cores, range ${Math.min(...load).toFixed(1)}–${Math.max(...load).toFixed(1)}`);
} finally {
  for (const subject of opened) await subject.close();
  for (const floor of Object.values(floors)) await floor.close();
  for (const cutDown of cutDowns) await cutDown.window?.close();
  rmSync(work, { recursive: true, force: true });
}
