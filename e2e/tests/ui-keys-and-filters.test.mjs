// Keys, filters and port texts through the real window: Esc in the form's confirm dialog, a saved
// search whose tags no row carries, and a debug port typed as "0x".
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import {
  makeHome, openSession, waitFor, sleep, recordAlerts, expectAlert, click, clickControl, answerConfirm, typeInto,
  fieldValue, waitForPath, navigate, waitForRows, rowControl, hangBound,
} from "../harness.mjs";

const DB = "sqlite:data_1.0.3.db";
let home;
let session;
let browser;

before(async () => {
  home = makeHome();
  session = await openSession(home);
  browser = session.browser;
  await waitForPath(browser, "/browsers");
  await recordAlerts(browser);
  await session.invoke("plugin:sql|load", { db: DB });
});

after(async () => {
  await session?.close();
  home?.remove();
});

const dialogs = () => browser.execute(() => [...document.querySelectorAll('[role="dialog"]')].map((d) => d.textContent));

async function addRecord(id, name, debugPort = null) {
  const added = await session.invoke("plugin:sql|execute", {
    db: DB,
    query: "INSERT INTO browsers (id, name, engine, browser_debug_port) VALUES ($1, $2, 'chrome', $3)",
    values: [id, name, debugPort],
  });
  assert.ok(added.ok, JSON.stringify(added));
  // The list reads the table when it is entered.
  await navigate(browser, "设置", "/settings");
  await navigate(browser, "浏览器", "/browsers");
}

test("Esc in the form's confirm dialog closes it, opens no other and keeps the form", async () => {
  await clickControl(browser, "添加");
  await waitForPath(browser, "/browsers/create");
  await typeInto(browser, "名称", "changed");
  await clickControl(browser, "取消");
  await waitFor("the dialog 确认取消", async () => (await dialogs()).some((text) => text.includes("确认取消")));

  await browser.keys(["Escape"]);
  await waitFor("the dialog to close", async () => (await dialogs()).length === 0);
  // A second dialog would open straight away; give it the time of a few frames.
  await sleep(800);
  assert.deepEqual(await dialogs(), []);
  assert.equal(await browser.execute(() => location.pathname), "/browsers/create");
  assert.equal(await fieldValue(browser, "名称"), "changed");

  await clickControl(browser, "取消");
  await answerConfirm(browser, { title: "确认取消", press: "确定" });
  await waitForPath(browser, "/browsers");
});

test("an applied saved search shows its tags though no row carries them, and they can be removed", async () => {
  await addRecord("00000000-0000-4000-8000-0000000000f1", "untagged");
  await waitForRows(browser, "the untagged row", (r) => r.length === 1);
  const saved = { id: "gone", searchQuery: "", selectedTags: ["gone"], createdAt: "2026-01-01T00:00:00.000Z" };
  await browser.execute((value) => localStorage.setItem("savedSearches", value), JSON.stringify([saved]));

  await click(browser.$('[aria-label="打开快捷搜索条件列表"]'), "the saved-search list button");
  await clickControl(browser, "使用", "//*[@data-testid='saved-search']");
  await expectAlert(browser, "success", "已应用搜索条件");
  await waitFor("暂无数据", () => browser.execute(() => document.body.innerText.includes("暂无数据")));
  const pill = await browser.$("//input[@placeholder='按标签筛选...']/ancestor::*[contains(@class,'mantine-MultiSelect-root')]//*[contains(@class,'mantine-Pill-root')]");
  await pill.waitForDisplayed({ timeout: hangBound });
  assert.equal(await browser.execute((element) => element.textContent.trim(), pill), "gone");

  await click(pill.$(".mantine-Pill-remove"), "the tag's remove button");
  await waitForRows(browser, "the row again", (r) => r.length === 1 && r[0].name === "untagged");
});

test("a debug port typed as 0x starts the browser with debug port 0", async () => {
  const id = "00000000-0000-4000-8000-0000000000f2";
  await addRecord(id, "hex-port", "0x");
  home.configureFakeBrowser(id, { exit_after_ms: 2500 });
  await click(rowControl(browser, "hex-port", "启动"), "the start button");
  await expectAlert(browser, "success", "浏览器启动成功");
  const launch = await waitFor("the launch record", () => home.fakeBrowserLaunch(id));
  assert.ok(launch.args.includes("--remote-debugging-port=0"), launch.args.join(" "));
  await waitForRows(browser, "the row stopped after the exit", (r) => !r.find((row) => row.name === "hex-port").running);
});
