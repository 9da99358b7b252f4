// The instance list and form through the real window: create, store, edit, start, exit by itself,
// filter and delete, with the fake browser as "google-chrome" on PATH.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import {
  makeHome, openSession, waitFor, sleep, recordAlerts, expectAlert, click, clickControl, answerConfirm, field,
  typeInto, fieldValue, waitForPath, listRows, waitForRows, rowControl,
} from "../harness.mjs";

let home;
let session;
let browser;

before(async () => {
  home = makeHome();
  session = await openSession(home);
  browser = session.browser;
  await waitForPath(browser, "/browsers");
  await recordAlerts(browser);
});

after(async () => {
  await session?.close();
  home?.remove();
});

async function addTags(tags) {
  const input = await field(browser, "标签");
  for (const tag of tags) {
    await click(input, "the tag field");
    await input.addValue(`${tag}\uE007`);
  }
}

async function createRecord({ name, tags, proxy }) {
  await clickControl(browser, "添加");
  await waitForPath(browser, "/browsers/create");
  await typeInto(browser, "名称", name);
  await addTags(tags);
  if (proxy) {
    await typeInto(browser, "主机", proxy.host);
    await typeInto(browser, "端口", proxy.port);
    await typeInto(browser, "用户名", proxy.username);
    await typeInto(browser, "密码", proxy.password);
  } else {
    await click(browser.$("//label[normalize-space()='使用代理']"), "the proxy switch");
    await waitFor("the proxy fields to hide", async () => !(await browser.$("//label[normalize-space()='主机']").isExisting()));
  }
  await clickControl(browser, "保存");
  await expectAlert(browser, "success", "浏览器配置添加成功");
  await waitForPath(browser, "/browsers");
}

const recordOf = async (name) => (await home.query(`SELECT * FROM browsers WHERE name = '${name}'`))[0];

test("records made in the form are listed newest first; the password is stored protected", async () => {
  await createRecord({
    name: "alpha-proxy",
    tags: ["work", "team-a"],
    proxy: { host: "127.0.0.1", port: "3128", username: "user1", password: "s3cret:pw" },
  });
  // created_at has whole seconds: the second record must be younger than the first.
  await sleep(1100);
  await createRecord({ name: "beta-plain", tags: ["home"] });

  const rows = await waitForRows(browser, "both records", (r) => r.length === 2);
  assert.deepEqual(rows.map((r) => r.name), ["beta-plain", "alpha-proxy"]);
  assert.deepEqual(rows[1].tags, ["work", "team-a"]);
  assert.equal(rows[1].cells[3], "Chrome");
  assert.match(rows[1].cells[4], /^http:\/\/127\.0\.0\.1:3128/);
  assert.equal(rows[0].cells[4], "-");

  const alpha = await recordOf("alpha-proxy");
  assert.equal(alpha.tag, "work,team-a");
  assert.deepEqual([alpha.protocol, alpha.host, alpha.port, alpha.username], ["http", "127.0.0.1", "3128", "user1"]);
  assert.ok(alpha.password.startsWith("enc1:"), alpha.password);
  assert.ok(!alpha.password.includes("s3cret"));
  assert.match(alpha.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  const beta = await recordOf("beta-plain");
  assert.deepEqual([beta.protocol, beta.host, beta.port, beta.username, beta.password], [null, null, null, null, null]);
});

test("editing shows the stored values, the password in the clear, and saves the change", async () => {
  await click(rowControl(browser, "alpha-proxy", "编辑"), "the edit link");
  await waitForPath(browser, /^\/browsers\/[0-9a-f-]+\/edit$/);
  await waitFor("the loaded form", async () => (await fieldValue(browser, "名称").catch(() => null)) === "alpha-proxy");
  assert.equal(await fieldValue(browser, "密码"), "s3cret:pw");
  await typeInto(browser, "名称", "alpha-edited");
  await clickControl(browser, "更新");
  await expectAlert(browser, "success", "代理配置更新成功");
  await waitForPath(browser, "/browsers");
  await waitForRows(browser, "the new name", (r) => r.some((row) => row.name === "alpha-edited"));
  const alpha = await recordOf("alpha-edited");
  assert.ok(alpha.password.startsWith("enc1:"), alpha.password);
  assert.equal(alpha.tag, "work,team-a");
});

test("a started instance shows running, and stopped once its browser ends by itself", async () => {
  const { id } = await recordOf("alpha-edited");
  await click(rowControl(browser, "alpha-edited", "启动"), "the start button");
  await expectAlert(browser, "success", "浏览器启动成功");
  await waitForRows(browser, "the row running", (r) => r.find((row) => row.name === "alpha-edited").running);
  // The browser writes its launch record once it runs, which may be after the start's answer.
  const launch = await waitFor("the launch record", () => home.fakeBrowserLaunch(id));
  assert.ok(launch.args.some((arg) => /^--proxy-server=http:\/\/127\.0\.0\.1:\d+$/.test(arg)), launch.args.join(" "));
  // The browser ends without the application asking, once the row was seen running: a timer of its
  // own could end it before a slow machine lets the test look.
  process.kill(launch.pid, "SIGTERM");
  await waitForRows(browser, "the row stopped after the exit", (r) => !r.find((row) => row.name === "alpha-edited").running);
});

test("the list filters by tag and by name", async () => {
  const tagFilter = await field(browser, "按标签筛选...");
  await click(tagFilter, "the tag filter");
  await click(browser.$("//*[@role='option'][normalize-space()='home']"), "the tag option");
  await waitForRows(browser, "the rows tagged home", (r) => r.length === 1 && r[0].name === "beta-plain");
  await browser.keys(["Backspace"]);
  await waitForRows(browser, "all rows again", (r) => r.length === 2);
  await browser.keys(["Escape"]);

  await typeInto(browser, "搜索名称...", "ALPHA");
  await waitForRows(browser, "the rows named alpha", (r) => r.length === 1 && r[0].name === "alpha-edited");
  await typeInto(browser, "搜索名称...", "zzz");
  await waitFor("the empty list", () => browser.execute(() => document.body.innerText.includes("暂无数据")));
  await typeInto(browser, "搜索名称...", "");
  await waitForRows(browser, "all rows again", (r) => r.length === 2);
});

test("a record is deleted after confirmation only", async () => {
  await click(rowControl(browser, "beta-plain", "删除"), "the delete button");
  await answerConfirm(browser, { title: "确认删除", body: "确定要删除这个浏览器配置吗？此操作不可恢复。", press: "取消" });
  assert.equal((await listRows(browser)).length, 2);

  await click(rowControl(browser, "beta-plain", "删除"), "the delete button");
  await answerConfirm(browser, { title: "确认删除", press: "删除" });
  await expectAlert(browser, "success", "浏览器配置删除成功");
  await waitForRows(browser, "one row left", (r) => r.length === 1 && r[0].name === "alpha-edited");
  assert.deepEqual((await home.query("SELECT name FROM browsers")).map((r) => r.name), ["alpha-edited"]);
});
