// The window as the X server shows it while text arrives through the X input method (GTK's "xim"
// module, as fcitx users and zh/ja/ko locales without another input method get): every typed key
// and every page change reaches the screen, not only the page.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { click, clickControl, field, makeHome, navigate, openSession, productName, run, sleep, waitFor, waitForPath } from "../harness.mjs";

let home;
let session;
let browser;
let windowId;

before(async () => {
  home = makeHome();
  // Xlib's own input method of a UTF-8 locale, as with no input method server running.
  home.env.GTK_IM_MODULE = "xim";
  home.env.LC_ALL = "C.UTF-8";
  delete home.env.XMODIFIERS;
  session = await openSession(home);
  browser = session.browser;
  await waitForPath(browser, "/browsers");
  windowId = await waitFor("the window", async () => {
    const found = await run("xdotool", ["search", "--all", "--pid", String(session.appPid()), "--name", `^${productName}$`]);
    return found.code === 0 ? found.stdout.trim().split("\n")[0] : null;
  });
  // Only what the page draws is compared: a blinking caret would change the pixels by itself.
  await browser.execute(() => {
    const style = document.createElement("style");
    style.textContent = "* { caret-color: transparent !important; animation: none !important; transition: none !important; }";
    document.head.append(style);
  });
});

after(async () => {
  await session?.close();
  home?.remove();
});

// The window's pixels as the X server holds them (an XWD image, 24 or 32 bits per pixel).
async function windowImage() {
  const dump = await run("xwd", ["-silent", "-id", windowId], { encoding: "buffer", maxBuffer: 64 << 20 });
  assert.equal(dump.code, 0, String(dump.stderr));
  const bytes = dump.stdout;
  const word = (index) => bytes.readUInt32BE(index * 4);
  const [headerSize, width, height, bitsPerPixel, bytesPerLine, colours] = [word(0), word(4), word(5), word(11), word(12), word(19)];
  return { width, height, pixelBytes: bitsPerPixel / 8, bytesPerLine, pixels: bytes.subarray(headerSize + colours * 12) };
}

// Whether two images differ inside a box of the web view (CSS pixels; the view fills the window).
function differsIn(a, b, box) {
  const left = Math.max(0, Math.floor(box.left));
  const right = Math.min(a.width, Math.ceil(box.right));
  for (let y = Math.max(0, Math.floor(box.top)); y < Math.min(a.height, Math.ceil(box.bottom)); y++) {
    const start = y * a.bytesPerLine + left * a.pixelBytes;
    const end = y * a.bytesPerLine + right * a.pixelBytes;
    if (a.pixels.compare(b.pixels, start, end, start, end) !== 0) return true;
  }
  return false;
}

const box = (element) => element.execute((target) => JSON.parse(JSON.stringify(target.getBoundingClientRect())));
const wholeWindow = { left: 0, top: 0, right: Infinity, bottom: Infinity };

// Keys as the X server delivers them to the focused window, so GTK's input method filters them.
async function typeKeys(text, ...keys) {
  await run("xdotool", ["windowfocus", "--sync", windowId]);
  if (text) assert.equal((await run("xdotool", ["type", "--delay", "30", text])).code, 0);
  if (keys.length) assert.equal((await run("xdotool", ["key", "--delay", "30", ...keys])).code, 0);
}

async function waitForRedraw(what, before, area) {
  // A window that draws shows the change within a frame or two; one that stopped never does.
  await waitFor(what, async () => differsIn(before, await windowImage(), area), { interval: 250, timeout: 30000 });
}

test("typed text and page changes reach the screen after the input method commits text", async () => {
  await clickControl(browser, "添加");
  await waitForPath(browser, "/browsers/create");

  const tags = await field(browser, "标签");
  await click(tags, "the tags field");
  await typeKeys("vip", "Return");
  await waitFor("the tag", () => browser.execute(() => document.body.innerText.includes("vip")));

  const name = await field(browser, "名称");
  await click(name, "the name field");
  await sleep(300);
  const beforeName = await windowImage();
  await typeKeys("office");
  await waitFor("the typed name on the page", async () => (await browser.execute((input) => input.value, name)) === "office");
  await waitForRedraw("the typed name on the screen", beforeName, await box(name));

  const beforeNavigation = await windowImage();
  await navigate(browser, "设置", "/settings");
  await waitForRedraw("the settings page on the screen", beforeNavigation, wholeWindow);
});
