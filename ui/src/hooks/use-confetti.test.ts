import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, renderHook } from "@testing-library/react";
import {
  CONFETTI_COLORS,
  DEFAULT_CONFETTI_OPTIONS,
  createConfetto,
  createSequin,
  drawConfettiFrame,
  updateConfetto,
  updateSequin,
  useConfetti,
  type Confetto,
  type ConfettiInstance,
} from "./use-confetti";

function fakeContext() {
  const calls: { op: string; args: unknown[]; fillStyle?: unknown }[] = [];
  const context: Record<string, unknown> = { fillStyle: "" };
  for (const op of ["clearRect", "save", "restore", "translate", "rotate", "fillRect", "beginPath", "arc", "fill"]) {
    context[op] = (...args: unknown[]) => calls.push({ op, args, fillStyle: context.fillStyle });
  }
  return { context: context as unknown as CanvasRenderingContext2D, calls };
}

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  document.body.innerHTML = "";
});

describe("a new piece or sequin", () => {
  it("starts at the origin, in a colour of the palette, and flies upward", () => {
    const origin = { x: 10, y: 20 };
    for (let i = 0; i < 200; i++) {
      const piece = createConfetto(origin, CONFETTI_COLORS);
      expect(piece.position).toEqual(origin);
      expect(CONFETTI_COLORS).toContain(piece.color);
      expect(piece.velocity.y).toBeLessThan(0);
      const sequin = createSequin(origin, CONFETTI_COLORS);
      expect(sequin.position).toEqual(origin);
      expect(CONFETTI_COLORS.map((color) => color.back)).toContain(sequin.color);
      expect(sequin.velocity.y).toBeLessThan(0);
    }
  });

  it("copies the origin instead of sharing it", () => {
    const origin = { x: 1, y: 2 };
    const piece = createConfetto(origin, CONFETTI_COLORS);
    piece.position.x = 99;
    expect(origin.x).toBe(1);
  });
});

it("a piece rises, turns to show both sides and falls no faster than the terminal velocity; a sequin keeps speeding up", () => {
  const piece = createConfetto({ x: 0, y: 500 }, CONFETTI_COLORS);
  const sequin = createSequin({ x: 0, y: 500 }, CONFETTI_COLORS);
  let highest = piece.position.y;
  const sides = new Set<boolean>();
  for (let frame = 0; frame < 300; frame++) {
    updateConfetto(piece, 0.035, 0.2, 3);
    updateSequin(sequin, 0.02, 0.5);
    expect(piece.velocity.y).toBeLessThanOrEqual(3);
    highest = Math.min(highest, piece.position.y);
    sides.add(piece.scale.y > 0);
  }
  expect(highest).toBeLessThan(500);
  expect(sides).toEqual(new Set([true, false]));
  expect(piece.velocity.y).toBe(3);
  expect(sequin.velocity.y).toBeGreaterThan(100);
});

describe("one frame of a burst", () => {
  function piece(y: number, scaleY: number, velocityY = 0): Confetto {
    return {
      randomModifier: 0,
      color: { front: "front", back: "back" },
      dimensions: { x: 4, y: 10 },
      position: { x: 0, y },
      rotation: 0,
      scale: { x: 1, y: scaleY },
      velocity: { x: 0, y: velocityY },
    };
  }

  it("draws each piece where it stood, by its last turn, and drops what passed the bottom", () => {
    vi.spyOn(Math, "random").mockReturnValue(0.5);
    // y = 0 moves to 0.2 (cos > 0: front); y = 17.3 moves to 17.5 (cos(1.575) < 0: back).
    const rising = piece(0, 0.5);
    const turned = piece(17.3, 1);
    const falling = piece(99.5, 1, 0.3);
    const instance: ConfettiInstance = {
      id: "b",
      element: document.createElement("canvas"),
      confetti: [rising, turned, falling],
      sequins: [{ color: "#abc", radius: 2, position: { x: 0, y: 100 }, velocity: { x: 0, y: 0 } }],
      animationFrame: null,
    };
    const { context, calls } = fakeContext();
    const remaining = drawConfettiFrame(context, instance, DEFAULT_CONFETTI_OPTIONS, 100);

    const rects = calls.filter((c) => c.op === "fillRect");
    expect(rects.map((r) => r.args)).toEqual([
      [-2, -2.5, 4, 5],
      [-2, -5, 4, 10],
      [-2, -5, 4, 10],
    ]);
    expect(rects.map((r) => r.fillStyle)).toEqual(["front", "back", expect.any(String)]);
    expect(calls.find((c) => c.op === "fill")?.fillStyle).toBe("#abc");
    // A piece that reaches the window's height exactly is gone, as is the sequin below it.
    expect(instance.confetti).toEqual([rising, turned]);
    expect(instance.sequins).toEqual([]);
    expect(remaining).toBe(true);
  });

  it("uses the default motion when an option is 0", () => {
    vi.spyOn(Math, "random").mockReturnValue(0.5);
    const p = piece(0, 1);
    const instance = { id: "b", element: document.createElement("canvas"), confetti: [p], sequins: [], animationFrame: null };
    const options = { ...DEFAULT_CONFETTI_OPTIONS, gravityConfetti: 0, terminalVelocity: 0 };
    drawConfettiFrame(fakeContext().context, instance, options, 1000);
    expect(p.velocity.y).toBeCloseTo(0.2);
  });
});

describe("useConfetti", () => {
  let frames: Map<number, FrameRequestCallback>;
  let nextFrame: number;
  let contextAvailable: boolean;

  beforeEach(() => {
    frames = new Map();
    nextFrame = 1;
    contextAvailable = true;
    vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => {
      frames.set(nextFrame, callback);
      return nextFrame++;
    });
    vi.stubGlobal("cancelAnimationFrame", (id: number) => frames.delete(id));
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(
      () => (contextAvailable ? fakeContext().context : null) as never,
    );
  });

  function runFrames(limit: number) {
    let ran = 0;
    while (frames.size > 0 && ran < limit) {
      const [id, callback] = frames.entries().next().value!;
      frames.delete(id);
      callback(0);
      ran++;
    }
    return ran;
  }

  const canvases = () => document.querySelectorAll<HTMLCanvasElement>("canvas[id^='confetti-canvas-']");
  const small = { confettiCount: 20, sequinCount: 5 };

  it("runs a burst to its end over a window-sized canvas, then frees the canvas", () => {
    const { result } = renderHook(() => useConfetti(undefined, small));
    let id = "";
    act(() => {
      id = result.current.triggerConfetti(10, 20);
    });
    const [canvas] = canvases();
    expect(canvas.id).toBe(id);
    expect(id).toMatch(/^confetti-canvas-\d+-\d{1,3}$/);
    expect(canvas.style).toMatchObject({ position: "fixed", pointerEvents: "none", zIndex: "1000", width: "100%" });
    expect([canvas.width, canvas.height]).toEqual([window.innerWidth, window.innerHeight]);

    const ran = runFrames(5000);
    expect(ran).toBeGreaterThan(10);
    expect(frames.size).toBe(0);
    expect(canvases()).toHaveLength(0);
  });

  it("starts from the given point, the element's centre, or the window's centre", () => {
    const element = document.createElement("button");
    element.getBoundingClientRect = () => ({ left: 100, top: 40, width: 50, height: 20 }) as DOMRect;
    const positions: { x: number; y: number }[] = [];
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(() => {
      const { context } = fakeContext();
      context.translate = (x: number, y: number) => void positions.push({ x, y });
      return context as never;
    });
    const options = { confettiCount: 1, sequinCount: 0 };
    const withElement = renderHook(() => useConfetti({ current: element }, options));
    const withoutElement = renderHook(() => useConfetti({ current: null }, options));
    act(() => {
      withElement.result.current.triggerConfetti(5, 6);
      withElement.result.current.triggerConfetti();
      withoutElement.result.current.triggerConfetti();
    });
    runFrames(3);
    expect(positions).toEqual([
      { x: 5, y: 6 },
      { x: 125, y: 50 },
      { x: window.innerWidth / 2, y: window.innerHeight / 2 },
    ]);
  });

  it("stops one burst, all bursts, and every burst when the caller unmounts", () => {
    let now = 1_000;
    vi.spyOn(Date, "now").mockImplementation(() => now++);
    const { result, unmount } = renderHook(() => useConfetti(undefined, small));
    const ids: string[] = [];
    act(() => {
      for (let i = 0; i < 3; i++) ids.push(result.current.triggerConfetti());
    });
    expect(canvases()).toHaveLength(3);
    act(() => result.current.stopConfetti(ids[0]));
    act(() => result.current.stopConfetti("no-such-burst"));
    expect(canvases()).toHaveLength(2);
    expect(frames.size).toBe(2);
    unmount();
    expect(canvases()).toHaveLength(0);
    expect(frames.size).toBe(0);
  });

  it("without a drawing context the burst stops asking for frames and its canvas waits for the page to go", () => {
    contextAvailable = false;
    const { result, unmount } = renderHook(() => useConfetti(undefined, small));
    act(() => void result.current.triggerConfetti());
    expect(runFrames(10)).toBe(1);
    expect(canvases()).toHaveLength(1);
    unmount();
    expect(canvases()).toHaveLength(0);
  });
});
