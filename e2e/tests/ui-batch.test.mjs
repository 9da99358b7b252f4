// Paging, saved searches across a restart, batch start/stop/delete, export and re-import through the
// real window; the file dialogs answer through the application's test hook.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import {
  makeHome, openSession, waitFor, recordAlerts, expectAlert, click, clickControl, answerConfirm, field, typeInto,
  fieldValue, waitForPath, navigate, listRows, waitForRows, rowControl, hangBound,
} from "../harness.mjs";

const DB = "sqlite:data_1.0.3.db";
let home;
let session;
let browser;

async function open() {
  session = await openSession(home, { dialogs: true });
  browser = session.browser;
  await waitForPath(browser, "/browsers");
  await recordAlerts(browser);
}

// The list loads when its page is shown: leave it and come back.
async function reloadList() {
  await navigate(browser, "设置", "/settings");
  await navigate(browser, "浏览器", "/browsers");
}

const footer = () => browser.execute(() => document.querySelector('[data-testid="paging-footer"]')?.textContent ?? null);
const stored = (key) => browser.execute((k) => localStorage.getItem(k), key);
const idOf = async (name) => (await home.query(`SELECT id FROM browsers WHERE name = '${name}'`))[0].id;
const names = (rows) => rows.map((r) => r.name);

async function chooseOption(label, option) {
  await click(await field(browser, label), `the select "${label}"`);
  await click(browser.$(`//*[@role='option'][normalize-space()='${option}']`), `the option "${option}"`);
}

async function select(...rowNames) {
  for (const name of rowNames) await click(rowControl(browser, name, "Select row"), `the check box of ${name}`);
  await waitFor("the selection count", () =>
    browser.execute((n) => document.body.innerText.includes(`已选 ${n} 项:`), rowNames.length),
  );
}

before(async () => {
  home = makeHome();
  await open();
  // 25 records, row-01 the oldest: the list shows row-25 first.
  await session.invoke("plugin:sql|load", { db: DB });
  for (let i = 1; i <= 25; i++) {
    const n = String(i).padStart(2, "0");
    const result = await session.invoke("plugin:sql|execute", {
      db: DB,
      query: "INSERT INTO browsers (id, name, engine, tag, created_at) VALUES ($1, $2, 'chrome', $3, $4)",
      values: [`00000000-0000-4000-8000-0000000000${n}`, `row-${n}`, i % 2 ? "odd" : "even", `2025-01-01 00:00:${n}`],
    });
    assert.ok(result.ok, JSON.stringify(result));
  }
  await reloadList();
});

after(async () => {
  await session?.close();
  home?.remove();
});

test("25 records page by ten; a new page size keeps the first row shown; both are stored", async () => {
  await waitFor("the first page", async () => (await footer()) === "显示 1-10 条， 共 25 条");
  assert.deepEqual(names(await listRows(browser)).slice(0, 2), ["row-25", "row-24"]);

  await click(browser.$("//button[contains(@class,'Pagination-control')][normalize-space()='3']"), "page 3");
  await waitFor("page 3", async () => (await footer()) === "显示 21-25 条， 共 25 条");
  assert.deepEqual(names(await listRows(browser)), ["row-05", "row-04", "row-03", "row-02", "row-01"]);
  const pages = await browser.execute(() =>
    [...document.querySelectorAll("button.mantine-Pagination-control")].map((b) => b.textContent).filter((t) => t),
  );
  assert.deepEqual(pages, ["1", "2", "3"]);
  assert.equal(await stored("currentPage"), "3");

  await chooseOption("每页条数", "20条/页");
  await waitFor("page 2 of 20", async () => (await footer()) === "显示 21-25 条， 共 25 条");
  assert.deepEqual([await stored("defaultPageSize"), await stored("currentPage")], ["20", "2"]);
});

test("a saved search survives a restart of the application and filters when applied", async () => {
  await typeInto(browser, "搜索名称...", "row-2");
  await waitForRows(browser, "the search's rows on page 1", (r) => r.length === 6);
  assert.equal(await stored("currentPage"), "2");
  await click(browser.$('[aria-label="保存快捷搜索条件"]'), "the save-search button");
  await expectAlert(browser, "success", "搜索条件已保存");

  await session.close();
  await open();
  // The paging state came back with the page; the search itself did not.
  await waitFor("the stored page", async () => (await footer()) === "显示 21-25 条， 共 25 条");
  await click(browser.$('[aria-label="打开快捷搜索条件列表"]'), "the saved-search list button");
  const card = await browser.$('[data-testid="saved-search"]');
  await card.waitForDisplayed({ timeout: hangBound });
  assert.equal(await browser.execute((c) => c.textContent, card), "搜索:row-2使用");
  await clickControl(browser, "使用", "//*[@data-testid='saved-search']");
  await expectAlert(browser, "success", "已应用搜索条件");
  await waitForRows(browser, "the applied search", (r) => r.length === 6 && r.every((row) => row.name.startsWith("row-2")));
  assert.equal(await fieldValue(browser, "搜索名称..."), "row-2");
  await typeInto(browser, "搜索名称...", "");
  await waitFor("page 1 of all rows", async () => (await footer()) === "显示 1-20 条， 共 25 条");
});

test("batch start starts only the stopped rows; batch delete refuses while one runs", async () => {
  await click(rowControl(browser, "row-25", "启动"), "the start button of row-25");
  await expectAlert(browser, "success", "浏览器启动成功");
  await select("row-25", "row-24", "row-23");

  await clickControl(browser, "启动");
  await expectAlert(browser, "success", "成功启动 2 个浏览器");
  const rows = await waitForRows(browser, "three running rows", (r) => r.slice(0, 3).every((row) => row.running));
  assert.deepEqual(names(rows.filter((row) => row.running)), ["row-25", "row-24", "row-23"]);
  for (const name of ["row-24", "row-23"]) {
    const id = await idOf(name);
    await waitFor(`the launch record of ${name}`, () => home.fakeBrowserLaunch(id));
  }

  await clickControl(browser, "删除");
  await expectAlert(browser, "error", "请先停止所有选中的运行中的浏览器，然后再尝试删除");
  assert.equal((await home.query("SELECT COUNT(*) AS n FROM browsers"))[0].n, 25);

  await clickControl(browser, "停止");
  await answerConfirm(browser, { title: "批量停止浏览器", body: "确定要停止选中的 3 个浏览器吗？", press: "停止" });
  await expectAlert(browser, "success", "成功停止 3 个浏览器");
  await waitForRows(browser, "no running row", (r) => r.every((row) => !row.running));

  await clickControl(browser, "删除");
  await answerConfirm(browser, { title: "批量删除浏览器", body: "确定要删除选中的 3 个浏览器配置吗？此操作不可恢复。", press: "删除" });
  await expectAlert(browser, "success", "成功删除 3 个浏览器配置");
  await waitForRows(browser, "the rows left", (r) => r[0].name === "row-22" && r.every((row) => !row.selected));
  assert.equal((await home.query("SELECT COUNT(*) AS n FROM browsers"))[0].n, 22);
});

test("two exported records are brought back by importing the workbook; the template is written", async () => {
  const workbook = join(home.base, "two.xlsx");
  await select("row-22", "row-21");
  session.answerDialogs([{ path: workbook }]);
  await clickControl(browser, "导出");
  await expectAlert(browser, "success", "浏览器配置导出成功");
  assert.equal(readFileSync(workbook).subarray(0, 2).toString(), "PK");
  const asked = session.askedDialogs().at(-1);
  assert.deepEqual([asked.dialog, asked.title, asked.filters], ["save", "导出浏览器配置", [{ name: "表格文件", extensions: ["xlsx"] }]]);

  // Changed behind the page's back; the import puts the exported values back.
  const changed = await session.invoke("plugin:sql|execute", {
    db: DB,
    query: "UPDATE browsers SET name = 'changed', tag = NULL WHERE name IN ('row-22', 'row-21')",
    values: [],
  });
  assert.ok(changed.ok, JSON.stringify(changed));
  await reloadList();
  // The list comes back on the stored page (2); the changed rows are on the first.
  await click(browser.$("//button[contains(@class,'Pagination-control')][normalize-space()='1']"), "page 1");
  await waitForRows(browser, "the changed rows", (r) => r.filter((row) => row.name === "changed").length === 2);

  session.answerDialogs([{ paths: [workbook] }]);
  await clickControl(browser, "导入");
  await answerConfirm(browser, {
    title: "即将导入浏览器配置",
    body: ["Excel解析完成", "即将新增的浏览器配置:0", "即将更新的浏览器配置:2"],
    press: "导入",
  });
  await expectAlert(browser, "success", "导入成功");
  await waitForRows(browser, "the imported rows", (r) => r[0].name === "row-22" && r[1].name === "row-21");
  const restored = await home.query("SELECT name, tag FROM browsers WHERE name IN ('row-22', 'row-21') ORDER BY name");
  assert.deepEqual(restored, [{ name: "row-21", tag: "odd" }, { name: "row-22", tag: "even" }]);
  assert.equal((await home.query("SELECT COUNT(*) AS n FROM browsers"))[0].n, 22);

  const template = join(home.base, "template.xlsx");
  session.answerDialogs([{ path: template }]);
  await click(browser.$('[aria-label="更多导入操作"]'), "the import menu");
  await clickControl(browser, "下载模版");
  await expectAlert(browser, "success", "浏览器配置导出成功");
  assert.ok(existsSync(template));
  assert.deepEqual(await session.invoke("import_excel", { path: template }), { ok: [] });
});

test("an export writes each selected record's password as entered, all revealed in one request", async () => {
  const made = await session.invoke("protect_secret", { text: "s3cret 一" });
  assert.match(made.ok, /^enc1:/);
  const passwords = { "pw-1": made.ok, "pw-2": "", "pw-3": "enc1:AAAA" };
  for (const [name, password] of Object.entries(passwords)) {
    const inserted = await session.invoke("plugin:sql|execute", {
      db: DB,
      query: "INSERT INTO browsers (id, name, engine, password, created_at) VALUES ($1, $2, 'chrome', $3, $4)",
      values: [`pw-id-${name}`, name, password, `2030-01-01 00:00:0${name.at(-1)}`],
    });
    assert.ok(inserted.ok, JSON.stringify(inserted));
  }
  await reloadList();
  await click(browser.$("//button[contains(@class,'Pagination-control')][normalize-space()='1']"), "page 1");
  await waitForRows(browser, "the rows with passwords", (r) => names(r.slice(0, 3)).join() === "pw-3,pw-2,pw-1");
  await select("pw-1", "pw-2", "pw-3");
  const workbook = join(home.base, "passwords.xlsx");
  session.answerDialogs([{ path: workbook }]);
  await clickControl(browser, "导出");
  await expectAlert(browser, "success", "浏览器配置导出成功");
  const exported = await session.invoke("import_excel", { path: workbook });
  // A password that cannot be turned back is exported as none, like an empty one.
  assert.deepEqual(exported.ok.map((r) => [r.name, r.password]), [["pw-1", "s3cret 一"], ["pw-2", null], ["pw-3", null]]);

  // The request that carried the reveals: one run of a command per argument object, answered in order.
  const each = await session.invoke("ipc:each", { cmd: "unprotect_secret", each: [{ text: made.ok }, { text: 42 }, { text: "plain" }] });
  assert.deepEqual(each.ok[0], { value: "s3cret 一" });
  assert.match(each.ok[1].error, /`text`/);
  assert.deepEqual(each.ok[2], { value: "plain" });
  assert.deepEqual((await session.invoke("ipc:each", { cmd: "nope", each: [{}] })).ok, [{ error: "command nope not found" }]);
  assert.deepEqual((await session.invoke("ipc:each", { cmd: "unprotect_secret", each: [] })).ok, []);
  assert.match((await session.invoke("ipc:each", { cmd: "unprotect_secret" })).err, /invalid request/);
});
