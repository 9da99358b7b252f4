// The instance list with 10,000 records in the real window: the time from entering the list to its
// rows on screen (database read, running list, first render), and per keystroke of a name
// search the time from the key to the next painted frame.
//
//   node bench/app/list-page.mjs [records, default 10000] [keystrokes, default 8]
//
// Runs the application of the dev build (or ONDRASK_APP) on a virtual display in its own D-Bus
// session; start it through bench/app/list-page.sh. Keystrokes: digits, then as many backspaces.
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { field, makeHome, navigate, openSession, run, waitFor } from "../../e2e/harness.mjs";

const records = Number(process.argv[2] ?? 10000);
const keystrokes = Number(process.argv[3] ?? 8);

const stats = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { median: at(0.5), p95: at(0.95), max: sorted.at(-1) };
};

const home = makeHome();
const session = await openSession(home);
const { browser } = session;
try {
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
  const values = [];
  for (let i = 0; i < records; i++) {
    const tag = ["us", "de", "jp", "cn"][i % 4];
    values.push(`('id-${i}', '实例 ${i}', 'chrome', 'socks5', '127.0.0.1', '${1000 + (i % 60000)}', 'user${i}', ` +
      `'${secret.ok}', '${tag},group${i % 10}', NULL, '${9000 + (i % 1000)}')`);
  }
  const sql = join(home.base, "records.sql");
  writeFileSync(sql, `BEGIN;\nINSERT INTO browsers (id, name, engine, protocol, host, port, username, password, tag, ` +
    `default_url, browser_debug_port) VALUES\n${values.join(",\n")};\nCOMMIT;\n`);
  const loaded = await run("sqlite3", [home.databaseFile, `.read ${sql}`]);
  if (loaded.code !== 0) throw new Error(`sqlite3: ${loaded.stderr}`);

  // Entering the list: from the click on its link to the first painted frame that shows rows.
  await navigate(browser, "设置", "/settings");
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
  const enterMs = await waitFor("the rows", () => browser.execute(() => window.__entered), { timeout: 120000 });

  // Keystrokes in the name search: from the key going down to the end of its input event, by which
  // the page has filtered the records and rendered the table for the new text (React renders a
  // typed key synchronously), and to the next frame.
  const search = await field(browser, "搜索名称...");
  await browser.execute((input) => {
    window.__keys = [];
    window.__handled = [];
    let down = null;
    input.addEventListener("keydown", () => (down = performance.now()), true);
    document.addEventListener("input", () => {
      const start = down;
      window.__handled.push(performance.now() - start);
      requestAnimationFrame(() => window.__keys.push(performance.now() - start));
    });
  }, search);
  await search.click();
  // Digits narrow the names step by step ("1", "12", "123", "1234"), then the text is taken back.
  const typed = [..."1234".slice(0, Math.ceil(keystrokes / 2))];
  while (typed.length < keystrokes) typed.push("\uE003");
  for (let i = 0; i < typed.length; i++) {
    await search.addValue(typed[i]);
    await waitFor("the frame after the key", () => browser.execute((n) => window.__keys.length > n, i), { timeout: 30000 });
  }
  const keys = await browser.execute(() => window.__keys);
  const handled = await browser.execute(() => window.__handled);

  const k = stats(keys);
  const h = stats(handled);
  console.log(`| list page, ${records} records | ms |`);
  console.log(`|---|---|`);
  console.log(`| enter the list to rows painted | ${enterMs.toFixed(0)} |`);
  console.log(`| keystroke handled (filter and render), median | ${h.median.toFixed(1)} |`);
  console.log(`| keystroke handled (filter and render), max | ${h.max.toFixed(1)} |`);
  console.log(`| keystroke to next frame, median | ${k.median.toFixed(1)} |`);
  console.log(`| keystroke to next frame, 95th percentile | ${k.p95.toFixed(1)} |`);
  console.log(`| keystroke to next frame, max (${keys.length} keys) | ${k.max.toFixed(1)} |`);
} finally {
  await session.close();
  home.remove();
}
