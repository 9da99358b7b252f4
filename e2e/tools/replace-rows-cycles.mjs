// Load check, not part of the suite: the list of 10,000 records replaced from outside the program
// (sqlite3: DELETE, then a 10,000-row INSERT) while the settings page shows, then the list entered,
// in cycles, in the real window. Ends with the first cycle in which the application ended.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node tools/replace-rows-cycles.mjs [cycles]
import { makeHome, navigate, openSession, run, waitFor, waitForPath, listRows } from "../harness.mjs";

const cycles = Number(process.argv[2] ?? 20);
const replaceRows = (cycle) => `BEGIN;
DELETE FROM browsers;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000)
INSERT INTO browsers (id, name, engine, tag) SELECT printf('00000000-0000-4000-8000-%012d', i), printf('c${cycle}-%05d', i), 'chrome', 'load' FROM n;
COMMIT;`;

const home = makeHome();
const session = await openSession(home);
const { browser } = session;
let ended = null;
try {
  await waitForPath(browser, "/browsers");
  const loaded = await session.invoke("plugin:sql|load", { db: "sqlite:data_1.0.3.db" });
  if (!loaded.ok) throw new Error(JSON.stringify(loaded));
  for (let cycle = 1; cycle <= cycles; cycle++) {
    await navigate(browser, "设置", "/settings");
    const replaced = await run("sqlite3", ["-cmd", ".timeout 10000", home.databaseFile, replaceRows(cycle)]);
    if (replaced.code !== 0) throw new Error(`sqlite3: ${replaced.stderr}`);
    await navigate(browser, "浏览器", "/browsers");
    await waitFor(`cycle ${cycle}'s rows`, async () => (await listRows(browser)).some((row) => row.name.startsWith(`c${cycle}-`)));
    if (session.appExitCode() !== null) {
      ended = cycle;
      break;
    }
    process.stdout.write(`cycle ${cycle} done\n`);
  }
} catch (error) {
  process.stdout.write(`stopped: ${error.message}\n`);
  ended ??= "unknown";
} finally {
  const code = session.appExitCode();
  await session.close();
  home.remove();
  process.stdout.write(`application exit code: ${code ?? "still running at the end"}; ended in cycle: ${ended ?? "none"}\n`);
}
