// Export and import of the whole instance list (100,000 records by default) through the real
// window, against excel_bench doing the same workbook work natively in the same run:
//   export: "导出" with every row selected, from the click to the success notification;
//   import: "导入" of that workbook, from the click to the confirmation dialog with its counts
//           (cancelled then: applying is not part of the exchange);
//   native: excel_bench's own export of as many records and its import of the window's workbook,
//           each in a fresh process, right after the window's.
// After each step: the application's peak resident size during it, grown over where it started,
// against the size of the records as JSON, and its resident size a few seconds later (SETTLE, in ms,
// default 5000; part of what a large request leaves is given back only some seconds after that).
//
//   node bench/app/bulk-exchange.mjs [rounds, default 3] [records, default 100000] [[label=]path ...]
//
// The applications named (default: ONDRASK_APP, or else the release build) run one after the other,
// each round by round with the native work between; start it through bench/app/bulk-exchange.sh.
import { createCipheriv, randomBytes } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { cpus, loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { appBinary, makeHome, openSession, root, run, sleep, waitFor, waitForPath } from "../../e2e/harness.mjs";

const numbers = process.argv.slice(2).filter((arg) => /^\d+$/.test(arg));
const named = process.argv.slice(2).filter((arg) => !/^\d+$/.test(arg));
const rounds = Number(numbers[0] ?? 3);
const count = Number(numbers[1] ?? 100000);
const subjects = (named.length > 0 ? named : [`application=${appBinary}`]).map((arg) => {
  const at = arg.indexOf("=");
  return at < 0 ? { label: arg, binary: arg } : { label: arg.slice(0, at), binary: arg.slice(at + 1) };
});
const excelBench = process.env.ONDRASK_EXCEL_BENCH ?? join(root, "build/release/bin/excel_bench");
const settle = Number(process.env.SETTLE ?? 5000);  // how long after a step its resident size is read
const DB = "sqlite:data_1.0.3.db";

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor((values.length - 1) / 2)];
const mib = (kb) => (kb / 1024).toFixed(0);

function status(pid) {
  const text = readFileSync(`/proc/${pid}/status`, "utf8");
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, "m").exec(text)?.[1] ?? 0);
  return { rss: field("VmRSS"), peak: field("VmHWM") };
}
// The peak resident size starts again from the present one.
const resetPeak = (pid) => writeFileSync(`/proc/${pid}/clear_refs`, "5");

// A protected password as the application makes it: "enc1:" + Base64(nonce, cipher text, tag).
function protect(text, key) {
  const nonce = randomBytes(12);
  const cipher = createCipheriv("aes-256-gcm", key, nonce);
  const body = Buffer.concat([cipher.update(text, "utf8"), cipher.final()]);
  return "enc1:" + Buffer.concat([nonce, body, cipher.getAuthTag()]).toString("base64");
}

// The same records as excel_bench makes, the password protected with the home's own key.
function makeRows(key) {
  const engines = ["chrome", "edge", "brave"];
  const protocols = ["http", "https", "socks5"];
  const rows = [];
  for (let i = 0; i < count; i++) {
    const stamp = new Date(Date.UTC(2025, 0, 1) + i * 1000).toISOString().slice(0, 19).replace("T", " ");
    rows.push([
      `00000000-0000-4000-8000-${String(i).padStart(12, "0")}`, `实例 ${i}`, engines[i % 3], protocols[i % 3],
      `10.0.${Math.floor(i / 256) % 256}.${i % 256}`, String(1024 + (i % 60000)), `user${i}`, protect(`pass${i}`, key),
      "tag-a,tag-b", `https://example.test/${i}`, String(9000 + (i % 1000)), stamp,
    ]);
  }
  return rows;
}

// Runs in the page: finds the page's own functions in its loaded modules (their exported names are
// minified), so that the export and import below go exactly the way the list page's "导出" and
// "导入" take once the file is chosen: the records completed by fullRecordsInTurn handed to
// exportExcel as they come; importExcel's records split into additions and updates.
function pageFunctions() {
  // The chunks the entry module imports, named in its text.
  const entry = document.querySelector('script[type="module"][src]').src;
  const entryText = fetch(entry).then((response) => response.text());
  const modules = async (prefix) =>
    [...(await entryText).matchAll(new RegExp(`${prefix}-[\\w-]+\\.js`, "g"))].map((match) => new URL(match[0], entry).href);
  const exportedOrNone = async (prefix, test) => {
    for (const url of await modules(prefix)) {
      const found = Object.values(await import(url)).find((f) => typeof f === "function" && test(f.toString(), f));
      if (found) return found;
    }
    return undefined;
  };
  const exported = async (prefix, test) => {
    const found = await exportedOrNone(prefix, test);
    if (found) return found;
    throw new Error(`no function of ${prefix} fits`);
  };
  // The one async generator that the data hook's module exports; a build before it had only
  // fullRecords, whose records all came at once.
  const fullRecordsInTurnLike = (source, f) => f.constructor.name === "AsyncGeneratorFunction";
  const fullRecordsLike = (source, f) =>
    f.length === 1 && source.startsWith("async") && /length===0\)return\[\]/.test(source) && /default_url/.test(source);
  window.__bulk = {};
  window.__bulk.ready = (async () => {
    const fullRecordsInTurn = await exportedOrNone("use-browsers", fullRecordsInTurnLike);
    const fullRecords = fullRecordsInTurn ? undefined : await exported("use-browsers", fullRecordsLike);
    const exportExcel = await exported("native-commands", (source) => source.includes("export_excel"));
    const importExcel = await exported("native-commands", (source) => source.includes("import_excel"));
    const invoke = await exported("invoke", (source) => source.includes("IPC unavailable"));
    const rows = await invoke("plugin:sql|select", {
      db: "sqlite:data_1.0.3.db",
      query: "SELECT id, name, engine, protocol, host, port, tag, browser_debug_port, created_at FROM browsers ORDER BY created_at DESC",
      values: [],
    });
    for (const row of rows) {
      row.isRunning = false;
      row.debugPort = Number.parseInt(row.browser_debug_port, 10);
    }
    Object.assign(window.__bulk, {
      exportAll: async (path) => {
        const started = performance.now();
        const completed = () => (window.__bulk.completedMs = performance.now() - started);
        if (!fullRecordsInTurn) {
          const records = await fullRecords(rows);
          completed();
          return exportExcel(path, records);
        }
        // The last records completed and written into the request.
        async function* timed(batches) {
          yield* batches;
          completed();
        }
        await exportExcel(path, timed(fullRecordsInTurn(rows)));
      },
      importAll: async (path, expected) => {
        const records = await importExcel(path);
        const updates = records.filter((record) => record.id).length;
        if (updates !== expected) throw new Error(`the import read ${updates} updates`);
      },
    });
    return true;
  })();
}

// One of the page functions, timed in the page.
async function timed(browser, name, ...args) {
  const outcome = await browser.executeAsync(
    (fn, fnArgs, done) => {
      const started = performance.now();
      window.__bulk[fn](...fnArgs).then(() => done({ ms: performance.now() - started }), (e) => done({ error: String(e) }));
    },
    name,
    args,
  );
  if (outcome.error !== undefined) throw new Error(`${name}: ${outcome.error}`);
  return outcome.ms;
}

async function native(args) {
  const result = join(work, "native.json");
  const done = await run(excelBench, ["--child", ...args, result], { timeout: 600000 });
  if (done.code !== 0) throw new Error(`excel_bench ${args[0]}: ${done.stderr}`);
  return JSON.parse(readFileSync(result, "utf8"));
}

const work = mkdtempSync(join(tmpdir(), "bulk-exchange-"));
const results = [];
const step = (text) => process.stderr.write(`${new Date().toISOString().slice(11, 19)} ${text}\n`);
try {
  for (const { label, binary } of subjects) {
    const home = makeHome();
    let session = await openSession(home, { dialogs: true, app: binary });
    let browser = session.browser;
    try {
      step(`${label}: window open`);
      await waitForPath(browser, "/browsers");
      const made = await session.invoke("protect_secret", { text: "x" });
      if (!made.ok) throw new Error(`protect_secret: ${made.err}`);
      const key = readFileSync(join(home.env.XDG_CONFIG_HOME, "com.ondrask.app", "secret.key"));
      const rows = makeRows(key);
      const probe = await session.invoke("unprotect_secret", { text: rows[0][7] });
      if (probe.ok !== "pass0") throw new Error(`the bench's protected form is not the application's: ${JSON.stringify(probe)}`);
      await session.invoke("plugin:sql|load", { db: DB });
      const inserted = await session.invoke("plugin:sql|execute", {
        db: DB,
        query: `INSERT INTO browsers (id, name, engine, protocol, host, port, username, password, tag, default_url,
                  browser_debug_port, created_at)
                SELECT value->>0, value->>1, value->>2, value->>3, value->>4, value->>5, value->>6, value->>7,
                  value->>8, value->>9, value->>10, value->>11 FROM json_each($1)`,
        values: [JSON.stringify(rows)],
      });
      if (!inserted.ok) throw new Error(`seeding: ${inserted.err}`);
      step(`${label}: ${count} records stored`);
      await browser.execute(pageFunctions.toString().replace(/^[^{]*{/, "").replace(/}$/, ""));
      const found = await browser.executeAsync((done) => window.__bulk.ready.then(done, (e) => done(String(e))));
      if (found !== true) throw new Error(`the page's functions: ${found}`);
      step(`${label}: the page's functions found`);
      const pid = session.appPid();
      // The records as the export's request carries them (every column of a list row, as JSON).
      const requestKb = Buffer.byteLength(JSON.stringify(rows.map((r, i) => ({
        id: r[0], name: r[1], engine: r[2], protocol: r[3], host: r[4], port: r[5], tag: r[8], browser_debug_port: r[10],
        created_at: r[11], isRunning: false, debugPort: 9000, username: r[6], password: `pass${i}`, default_url: r[9],
      })))) / 1024;
      const entered = status(pid).rss;

      for (let round = 1; round <= rounds; round++) {
        const workbook = join(work, `${label}-${round}.xlsx`);
        const before = status(pid).rss;
        resetPeak(pid);
        const exportMs = await timed(browser, "exportAll", workbook);
        const exportPeak = status(pid).peak;
        const completedMs = await browser.execute(() => window.__bulk.completedMs);
        await sleep(settle);
        const afterExport = status(pid).rss;
        step(`${label}: round ${round}: exported`);
        const nativeExport = await native(["export", join(work, "native.xlsx"), String(count)]);

        resetPeak(pid);
        const importMs = await timed(browser, "importAll", workbook, count);
        const importPeak = status(pid).peak;
        await sleep(settle);
        const afterImport = status(pid).rss;
        const nativeImport = await native(["import", workbook]);
        rmSync(workbook, { force: true });

        results.push({
          label, round, requestKb, entered, before, exportMs, completedMs, exportPeak, afterExport, importMs, importPeak, afterImport,
          nativeExportMs: nativeExport.seconds * 1000, nativeImportMs: nativeImport.seconds * 1000,
        });
        const r = results.at(-1);
        console.log(
          `${label} round ${round}: export ${r.exportMs.toFixed(0)} ms (records completed and written at ${r.completedMs.toFixed(0)}; native ${r.nativeExportMs.toFixed(0)}, ${(r.exportMs / r.nativeExportMs).toFixed(2)}x), ` +
            `import ${r.importMs.toFixed(0)} ms (native ${r.nativeImportMs.toFixed(0)}, ${(r.importMs / r.nativeImportMs).toFixed(2)}x); ` +
            `RSS MiB: before ${mib(before)}, export peak +${mib(exportPeak - before)}, after ${mib(afterExport)}, ` +
            `import peak +${mib(importPeak - afterExport)}, after ${mib(afterImport)}`,
        );
      }
    } finally {
      await session.close();
      home.remove();
    }
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}

console.log(`\n${count} records, ${rounds} rounds per application; ${cpus().length} CPUs, load ${loadavg().map((l) => l.toFixed(1)).join(" ")}`);
console.log("ratios are medians over the rounds; memory: peak growth against the records' JSON size, and the resident size after");
for (const { label } of subjects) {
  const mine = results.filter((r) => r.label === label);
  if (mine.length === 0) continue;
  const requestKb = mine[0].requestKb;
  console.log(
    `${label}: export ${median(mine.map((r) => r.exportMs / r.nativeExportMs)).toFixed(2)}x native, ` +
      `import ${median(mine.map((r) => r.importMs / r.nativeImportMs)).toFixed(2)}x native; ` +
      `peak growth ${median(mine.map((r) => (r.exportPeak - r.before) / requestKb)).toFixed(2)}x (export), ` +
      `${median(mine.map((r) => (r.importPeak - r.afterExport) / requestKb)).toFixed(2)}x (import) the request's ${(requestKb / 1024).toFixed(1)} MiB; ` +
      `RSS after each round (MiB, entered the list at ${mib(mine[0].entered)}): ` +
      mine.map((r) => `${mib(r.afterExport)}/${mib(r.afterImport)}`).join(", "),
  );
}
