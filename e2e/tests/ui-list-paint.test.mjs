// How the list page paints in the real window: the card around the list grows with its rows, so its
// shadow must not be a blurred box-shadow (blurred again for every strip repainted while the page
// scrolls), yet it must look the same as the library's shadow; and what a scroll step costs (what
// stays in place, the layers of the rows) stays small while the page looks as the library draws it.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { inflateSync } from "node:zlib";
import { click, makeHome, navigate, openSession, rowControl, sleep, waitFor, waitForPath, waitForRows } from "../harness.mjs";

let home;
let session;
let browser;

before(async () => {
  home = makeHome();
  session = await openSession(home);
  browser = session.browser;
  await waitForPath(browser, "/browsers");
  await waitFor("the list card", () => browser.execute(() => Boolean(document.querySelector('input[placeholder="搜索名称..."]'))));
});

after(async () => {
  await session?.close();
  home?.remove();
});

// The pixels of a WebDriver screenshot (an 8-bit RGB or RGBA PNG) as RGB triples.
function decodePng(base64) {
  const bytes = Buffer.from(base64, "base64");
  let offset = 8;
  let width = 0;
  let height = 0;
  let channels = 0;
  const data = [];
  while (offset < bytes.length) {
    const length = bytes.readUInt32BE(offset);
    const type = bytes.toString("ascii", offset + 4, offset + 8);
    const body = bytes.subarray(offset + 8, offset + 8 + length);
    if (type === "IHDR") {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      assert.equal(body[8], 8, "8 bits per channel");
      channels = { 2: 3, 6: 4 }[body[9]];
      assert.ok(channels && body[12] === 0, "RGB or RGBA, not interlaced");
    }
    if (type === "IDAT") data.push(body);
    offset += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const pixels = Buffer.alloc(width * height * 3);
  let previous = Buffer.alloc(stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let i = 0; i < stride; i++) {
      const left = i >= channels ? line[i - channels] : 0;
      const up = previous[i];
      const upLeft = i >= channels ? previous[i - channels] : 0;
      const paeth = () => {
        const p = left + up - upLeft;
        const [a, b, c] = [Math.abs(p - left), Math.abs(p - up), Math.abs(p - upLeft)];
        return a <= b && a <= c ? left : b <= c ? up : upLeft;
      };
      line[i] += [0, left, up, (left + up) >> 1, filter === 4 ? paeth() : 0][filter];
    }
    for (let x = 0; x < width; x++) line.copy(pixels, (y * width + x) * 3, x * channels, x * channels + 3);
    previous = line;
  }
  return { width, height, pixels };
}

// The page as painted with the given style sheet added (none: as the application paints it). The
// window answers a screenshot with its next presentation, which an unchanged page never makes, so a
// transparent pixel changes its colour until the screenshot is in.
async function paintedWith(css) {
  await browser.execute((text) => {
    let sheet = document.getElementById("paint-probe");
    if (!sheet) {
      sheet = document.createElement("style");
      sheet.id = "paint-probe";
      document.head.append(sheet);
    }
    sheet.textContent = text;
    const pixel = document.createElement("div");
    pixel.id = "paint-probe-pixel";
    pixel.style.cssText = "position: fixed; left: 0; top: 0; width: 1px; height: 1px; pointer-events: none";
    document.body.append(pixel);
    let flip = false;
    window.paintProbeTicker = setInterval(() => {
      flip = !flip;
      pixel.style.backgroundColor = flip ? "rgba(255, 255, 255, 0)" : "rgba(0, 0, 0, 0)";
    }, 50);
  }, css);
  await sleep(300);
  try {
    return decodePng(await browser.takeScreenshot());
  } finally {
    await browser.execute(() => {
      clearInterval(window.paintProbeTicker);
      document.getElementById("paint-probe-pixel").remove();
    });
  }
}

function largestDifference(a, b) {
  assert.deepEqual([a.width, a.height], [b.width, b.height]);
  let largest = 0;
  for (let i = 0; i < a.pixels.length; i++) largest = Math.max(largest, Math.abs(a.pixels[i] - b.pixels[i]));
  return largest;
}

function pixelsDifferingBy(a, b, levels) {
  assert.deepEqual([a.width, a.height], [b.width, b.height]);
  let count = 0;
  for (let i = 0; i < a.pixels.length; i += 3) {
    if (Math.max(...[0, 1, 2].map((k) => Math.abs(a.pixels[i + k] - b.pixels[i + k]))) >= levels) count++;
  }
  return count;
}

test("the list card casts the library's small shadow without blurring it over the card's height", async () => {
  const card = await browser.execute(() => {
    const element = document.querySelector('input[placeholder="搜索名称..."]').closest(".mantine-Paper-root");
    element.id = "list-card";
    return { boxShadow: getComputedStyle(element).boxShadow };
  });
  assert.equal(card.boxShadow, "none", "the card's shadow is no blurred box-shadow");

  const painted = await paintedWith("");
  const library = await paintedWith("#list-card { box-shadow: var(--mantine-shadow-sm) !important; border-image: none !important; }");
  const bare = await paintedWith("#list-card { box-shadow: none !important; border-image: none !important; }");
  await paintedWith("");

  // The blur's own rounding differs from the image's by a level or two at most.
  assert.ok(largestDifference(painted, library) <= 4, `painted shadow differs from the library's by ${largestDifference(painted, library)} levels`);
  assert.ok(largestDifference(bare, library) >= 8, "the shadow shows at all");
});

test("only the navbar's links stay in place while the page scrolls, and the navbar looks as a full-height one", async () => {
  // Whatever stays in place is redrawn at every step of a scroll.
  const fixed = await browser.execute(() => {
    const links = [...document.querySelectorAll("nav a")];
    return {
      linksBottom: Math.max(...links.map((link) => link.getBoundingClientRect().bottom)),
      windowHeight: window.innerHeight,
      boxes: [...document.querySelectorAll("body *")]
        .filter((element) => /fixed|sticky/.test(getComputedStyle(element).position) && element.id !== "paint-probe-pixel")
        .map((element) => ({ tag: element.tagName, ...JSON.parse(JSON.stringify(element.getBoundingClientRect())) }))
        .filter((box) => box.width > 0 && box.height > 0),
    };
  });
  assert.deepEqual(fixed.boxes.map((box) => box.tag), ["NAV"], "the navbar is the one element in place");
  assert.ok(fixed.boxes[0].height <= fixed.linksBottom + 16, `the navbar is ${fixed.boxes[0].height} pixels tall, its links end at ${fixed.linksBottom}`);
  assert.ok(fixed.windowHeight > 2 * fixed.boxes[0].height, "the window is taller than the navbar");

  // Its edge goes on down the window as the library's full-height navbar draws it.
  const painted = await paintedWith("");
  const fullHeight = await paintedWith(
    "nav.mantine-AppShell-navbar { height: 100vh !important; } main.mantine-AppShell-main { background: white !important; }",
  );
  await paintedWith("");
  assert.equal(largestDifference(painted, fullHeight), 0, "the window looks the same as with a full-height navbar");
});

test("the rows' buttons and pills draw as the library's without a layer of their own each", async () => {
  const db = "sqlite:data_1.0.3.db";
  await session.invoke("plugin:sql|load", { db });
  const records = [
    ["proxied", "socks5", "127.0.0.1", "1080", "海外,group-with-a-rather-long-name-for-its-pill", "9222"],
    ["plain", null, null, null, "us", null],
    ["tagless", "http", "10.0.0.1", "8080", null, "9333"],
  ];
  for (const [i, [name, protocol, host, port, tag, debugPort]] of records.entries()) {
    const added = await session.invoke("plugin:sql|execute", {
      db,
      query: "INSERT INTO browsers (id, name, engine, protocol, host, port, tag, browser_debug_port) VALUES ($1, $2, 'chrome', $3, $4, $5, $6, $7)",
      values: [`00000000-0000-4000-8000-00000000010${i}`, name, protocol, host, port, tag, debugPort],
    });
    assert.ok(added.ok, JSON.stringify(added));
  }
  await navigate(browser, "设置", "/settings");
  await navigate(browser, "浏览器", "/browsers");
  await waitForRows(browser, "the three rows", (rows) => rows.length === records.length);
  await click(rowControl(browser, "plain", "Select row"), "the row's checkbox");
  await sleep(500); // the check mark's transition

  // A positioned or clipping box, or a drawn ::before, is a layer the engine walks at every step of
  // a scroll, a hundred times over on a page of rows.
  const layered = await browser.execute(() =>
    [...document.querySelectorAll('[data-testid="browser-row"] :is(.mantine-ActionIcon-root, .mantine-Button-root, .mantine-Badge-root)')]
      .filter((box) => {
        const style = getComputedStyle(box);
        const before = getComputedStyle(box, "::before");
        return style.position !== "static" || style.overflow !== "visible" || (before.content !== "none" && before.display !== "none");
      })
      .map((box) => box.className),
  );
  assert.deepEqual(layered, [], "no button or pill of a row is positioned, clipping or drawing a ::before");

  // With the library's own positioning and clipping back, the rows lay out the same to the pixel
  // and paint the same, but for the anti-aliasing at a few edges of the icons.
  const library = `
    .mantine-ActionIcon-root.row-control, .mantine-Button-root.row-control { position: relative !important; overflow: hidden !important; }
    .mantine-Badge-root.row-control { overflow: hidden !important; }
    .mantine-Button-root.row-control::before { display: block !important; }`;
  const boxes = (css) =>
    browser.execute((text) => {
      const sheet = document.createElement("style");
      sheet.textContent = text;
      document.head.append(sheet);
      const found = [...document.querySelectorAll('[data-testid="browser-row"] *')].map((element) => {
        const { x, y, width, height } = element.getBoundingClientRect();
        return [element.tagName, x, y, width, height];
      });
      sheet.remove();
      return found;
    }, css);
  assert.deepEqual(await boxes(library), await boxes(""), "the rows lay out as the library's");

  const painted = await paintedWith("");
  const drawnByLibrary = await paintedWith(library);
  await paintedWith("");
  const differing = pixelsDifferingBy(painted, drawnByLibrary, 5);
  assert.ok(differing <= 100, `${differing} pixels differ from the library's rows by more than 4 levels`);
});
