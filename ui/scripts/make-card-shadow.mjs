// Writes src/assets/card-shadow.png: the library's "sm" shadow around a rounded card, as a nine-slice
// image for border-image. A blurred box-shadow on a card thousands of pixels tall is blurred again
// over every strip the page repaints while it scrolls; an image slice is only copied.
//
//   node scripts/make-card-shadow.mjs
import { writeFileSync } from "node:fs";
import { deflateSync } from "node:zlib";

// The card's corner radius and its shadows: offset x, offset y, blur radius, spread, black's alpha.
const RADIUS = 8;
const SHADOWS = [
  [0, 1, 3, 0, 0.05],
  [0, 10, 15, -5, 0.05],
  [0, 7, 7, -5, 0.04],
];
// Room for the shadows outside the card, and how far into the card a slice reaches: far enough that
// the edge pieces between the corner pieces no longer change along the edge.
const OUTSET = 24;
const INSET = 40;
const CARD = 2 * INSET + 8;
const SIZE = CARD + 2 * OUTSET;
const SAMPLES = 8;

// How much of each pixel a rounded rectangle covers, sampled on a finer grid.
function coverage(x0, y0, x1, y1, radius) {
  const out = new Float64Array(SIZE * SIZE);
  const inside = (x, y) => {
    if (x < x0 || x > x1 || y < y0 || y > y1) return false;
    const cx = Math.min(Math.max(x, x0 + radius), x1 - radius);
    const cy = Math.min(Math.max(y, y0 + radius), y1 - radius);
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2;
  };
  for (let py = 0; py < SIZE; py++)
    for (let px = 0; px < SIZE; px++) {
      let hits = 0;
      for (let sy = 0; sy < SAMPLES; sy++)
        for (let sx = 0; sx < SAMPLES; sx++) hits += inside(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES);
      out[py * SIZE + px] = hits / SAMPLES ** 2;
    }
  return out;
}

// A Gaussian blur with a standard deviation of half the blur radius, one axis after the other.
function blur(values, radius) {
  const sigma = radius / 2;
  if (sigma === 0) return values;
  const reach = Math.ceil(3 * sigma);
  const kernel = Array.from({ length: 2 * reach + 1 }, (_, i) => Math.exp(-((i - reach) ** 2) / (2 * sigma ** 2)));
  const total = kernel.reduce((a, b) => a + b);
  const pass = (input, dx, dy) => {
    const output = new Float64Array(SIZE * SIZE);
    for (let y = 0; y < SIZE; y++)
      for (let x = 0; x < SIZE; x++) {
        let sum = 0;
        for (let k = -reach; k <= reach; k++) {
          const sx = x + k * dx;
          const sy = y + k * dy;
          if (sx >= 0 && sx < SIZE && sy >= 0 && sy < SIZE) sum += input[sy * SIZE + sx] * kernel[k + reach];
        }
        output[y * SIZE + x] = sum / total;
      }
    return output;
  };
  return pass(pass(values, 1, 0), 0, 1);
}

const card = coverage(OUTSET, OUTSET, OUTSET + CARD, OUTSET + CARD, RADIUS);
const clear = new Float64Array(SIZE * SIZE).fill(1);
for (const [dx, dy, radius, spread, alpha] of SHADOWS) {
  const shape = coverage(
    OUTSET - spread + dx, OUTSET - spread + dy, OUTSET + CARD + spread + dx, OUTSET + CARD + spread + dy,
    Math.max(0, RADIUS + spread),
  );
  const shadow = blur(shape, radius);
  for (let i = 0; i < clear.length; i++) clear[i] *= 1 - alpha * shadow[i];
}

// Black with the shadows' combined alpha, nothing under the card itself.
const pixels = Buffer.alloc(SIZE * (1 + 4 * SIZE));
for (let y = 0; y < SIZE; y++)
  for (let x = 0; x < SIZE; x++) {
    const i = y * SIZE + x;
    pixels[y * (1 + 4 * SIZE) + 1 + 4 * x + 3] = Math.round(255 * (1 - clear[i]) * (1 - card[i]));
  }

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc32 = (bytes) => {
  let c = 0xffffffff;
  for (const byte of bytes) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
};
const chunk = (type, data) => {
  const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
};
const header = Buffer.alloc(13);
header.writeUInt32BE(SIZE, 0);
header.writeUInt32BE(SIZE, 4);
header.set([8, 6, 0, 0, 0], 8);  // 8-bit RGBA
const png = Buffer.concat([
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
  chunk("IHDR", header),
  chunk("IDAT", deflateSync(pixels, { level: 9 })),
  chunk("IEND", Buffer.alloc(0)),
]);
writeFileSync(new URL("../src/assets/card-shadow.png", import.meta.url), png);
