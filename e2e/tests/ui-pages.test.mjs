// The extensions, settings and about pages through the real window: a registered extension and a new
// cache folder reach the next start; the update check asks a local server.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import {
  makeHome, openSession, waitFor, recordAlerts, expectAlert, click, clickControl, answerConfirm, typeInto,
  fieldValue, waitForPath, navigate, waitForRows, rowControl, interfaceSetting,
} from "../harness.mjs";

const DB = "sqlite:data_1.0.3.db";
const MODAL = "//*[@role='dialog']";
let home;
let session;
let browser;

before(async () => {
  home = makeHome();
  session = await openSession(home, { dialogs: true });
  browser = session.browser;
  await waitForPath(browser, "/browsers");
  await recordAlerts(browser);
  await session.invoke("plugin:sql|load", { db: DB });
  for (const [id, name] of [["00000000-0000-4000-8000-00000000000a", "ext-a"], ["00000000-0000-4000-8000-00000000000b", "cache-b"]]) {
    const added = await session.invoke("plugin:sql|execute", {
      db: DB,
      query: "INSERT INTO browsers (id, name, engine) VALUES ($1, $2, 'chrome')",
      values: [id, name],
    });
    assert.ok(added.ok, JSON.stringify(added));
  }
});

after(async () => {
  await session?.close();
  home?.remove();
});

async function startRow(name) {
  await navigate(browser, "浏览器", "/browsers");
  await click(rowControl(browser, name, "启动"), `the start button of ${name}`);
  await expectAlert(browser, "success", "浏览器启动成功");
  await waitForRows(browser, `${name} running`, (rows) => rows.find((row) => row.name === name)?.running);
  return (await home.query(`SELECT id FROM browsers WHERE name = '${name}'`))[0].id;
}

test("a registered extension folder is loaded by the next start", async () => {
  const folder = join(home.base, "extensions", "one");
  mkdirSync(folder, { recursive: true });
  await navigate(browser, "扩展管理", "/extensions");
  await waitFor("the empty list", () => browser.execute(() => document.body.innerText.includes("暂无扩展")));

  await clickControl(browser, "添加扩展");
  await typeInto(browser, "扩展名称", "Ext One");
  session.answerDialogs([{ paths: [folder] }]);
  await clickControl(browser, "选择文件夹", MODAL);
  await waitFor("the picked folder", async () => (await fieldValue(browser, "扩展路径")) === folder);
  const asked = session.askedDialogs().at(-1);
  assert.deepEqual([asked.dialog, asked.title, asked.directory, asked.multiple], ["open", "选择文件夹", true, false]);
  await clickControl(browser, "添加", MODAL);
  await expectAlert(browser, "success", "扩展添加成功");
  await waitFor("the extension's card", () =>
    browser.execute((path) => document.body.innerText.includes("Ext One") && document.body.innerText.includes(path), folder),
  );

  const id = await startRow("ext-a");
  const { args } = await waitFor("the launch record", () => home.fakeBrowserLaunch(id));
  assert.ok(args.includes(`--load-extension=${folder}`), args.join(" "));
});

test("a new cache folder is stored and used by the next start", async () => {
  await navigate(browser, "设置", "/settings");
  await waitFor("the default folder", async () => (await fieldValue(browser, "默认缓存文件夹")) === home.dataDir);

  const root = join(home.base, "cache-root");
  session.answerDialogs([{ paths: [root] }]);
  await clickControl(browser, "选择文件夹");
  await waitFor("the picked folder", async () => (await fieldValue(browser, "默认缓存文件夹")) === root);
  await clickControl(browser, "保存");
  await expectAlert(browser, "success", "设置保存成功");
  const settings = JSON.parse(readFileSync(join(home.dataDir, "store.settings"), "utf8"));
  assert.equal(settings.browser_cache_path, root);

  const id = await startRow("cache-b");
  // The instance's profile is under the new folder.
  const launch = await waitFor("the launch record under the new folder", () => home.fakeBrowserLaunch(id, root));
  assert.ok(launch.args.includes(`--user-data-dir=${join(root, "browsers", id)}`), launch.args.join(" "));
});

test("the about page shows the version and asks the update server", async (t) => {
  const base = interfaceSetting("UPDATE_SERVER_URL");
  const local = base && /^http:\/\/127\.0\.0\.1:(\d+)\/$/.exec(base);
  if (!local) return t.skip(`this build's update server is not a local one: ${base}`);

  const requests = [];
  let answer = { status: 200, body: { appVersion: "1.2.0", downloadUrl: "http://127.0.0.1:9/download" } };
  const server = createServer((request, response) => {
    requests.push({ method: request.method, url: request.url, origin: request.headers.origin });
    response.setHeader("Access-Control-Allow-Origin", request.headers.origin === "app://localhost" ? "app://localhost" : "null");
    response.writeHead(answer.status, { "Content-Type": "application/json" });
    response.end(JSON.stringify(answer.body));
  });
  await new Promise((resolve, reject) => {
    server.once("error", (error) => reject(new Error(`the update server's port ${local[1]} is taken: ${error.message}`)));
    server.listen(Number(local[1]), "127.0.0.1", resolve);
  });
  t.after(() => new Promise((resolve) => server.close(resolve)));

  await navigate(browser, "关于", "/about");
  await waitFor("the version", () => browser.execute(() => document.body.innerText.includes("版本 1.1.2")));

  await clickControl(browser, "检查更新");
  await expectAlert(browser, "info", "正在检查更新，请稍候...");
  await answerConfirm(browser, { title: "更新提示", body: "发现新版本 1.2.0，是否更新？", press: "稍后" });
  assert.deepEqual(requests, [{ method: "GET", url: "/app/ondrask/update/1.1.2", origin: "app://localhost" }]);

  answer = { status: 404, body: { message: "no newer version" } };
  await clickControl(browser, "检查更新");
  await expectAlert(browser, "success", "您已是最新版本，无需更新");
  assert.equal(requests.length, 2);
  assert.equal(await browser.execute(() => document.querySelector('[role="dialog"]')), null);
});
