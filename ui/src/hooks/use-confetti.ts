import { useCallback, useEffect, useRef, type RefObject } from "react";

// All lengths are CSS pixels of the window and all speeds pixels per animation
// frame, so the motion follows the display's frame rate.

export interface ConfettiColor {
  front: string;
  back: string;
}

export interface ConfettiOptions {
  confettiCount: number;
  sequinCount: number;
  gravityConfetti: number;
  gravitySequins: number;
  dragConfetti: number;
  dragSequins: number;
  terminalVelocity: number;
  colors: ConfettiColor[];
  zIndex: number;
}

interface Vector {
  x: number;
  y: number;
}

export interface Confetto {
  randomModifier: number;
  color: ConfettiColor;
  dimensions: Vector;
  position: Vector;
  rotation: number;
  scale: Vector;
  velocity: Vector;
}

export interface Sequin {
  color: string;
  radius: number;
  position: Vector;
  velocity: Vector;
}

export interface ConfettiInstance {
  id: string;
  element: HTMLCanvasElement;
  confetti: Confetto[];
  sequins: Sequin[];
  animationFrame: number | null;
}

export const CONFETTI_COLORS: ConfettiColor[] = [
  { front: "#7b5cff", back: "#6245e0" },
  { front: "#b3c7ff", back: "#8fa5e5" },
  { front: "#5c86ff", back: "#345dd1" },
  { front: "#ff7eb9", back: "#e066a8" },
  { front: "#ff758f", back: "#e067a8" },
  { front: "#ff7d4f", back: "#e06b40" },
  { front: "#ffb047", back: "#e09a3d" },
  { front: "#85e085", back: "#6ecc6e" },
  { front: "#d1e0ff", back: "#a0bfff" },
  { front: "#b09fff", back: "#9375e0" },
  { front: "#ffa07a", back: "#e07863" },
  { front: "#ffd700", back: "#e6c200" },
  { front: "#98fb98", back: "#82e082" },
  { front: "#dda0dd", back: "#bb88bb" },
  { front: "#f08080", back: "#d07070" },
  { front: "#ff6347", back: "#e5533a" },
];

export const DEFAULT_CONFETTI_OPTIONS: ConfettiOptions = {
  confettiCount: 500,
  sequinCount: 100,
  gravityConfetti: 0.2,
  gravitySequins: 0.5,
  dragConfetti: 0.035,
  dragSequins: 0.02,
  terminalVelocity: 3,
  colors: CONFETTI_COLORS,
  zIndex: 1000,
};

/** A uniform draw from a up to (not including) b; runs downward when a > b. */
export function randomRange(a: number, b: number): number {
  return a + Math.random() * (b - a);
}

function pickColor(colors: ConfettiColor[]): ConfettiColor {
  return colors[Math.floor(randomRange(0, colors.length))];
}

export function createConfetto(origin: Vector, colors: ConfettiColor[]): Confetto {
  const randomModifier = randomRange(0, 99);
  const color = pickColor(colors);
  const dimensions = { x: randomRange(5, 9), y: randomRange(8, 15) };
  const rotation = randomRange(0, 2 * Math.PI);
  const velocityX = randomRange(-9, 9);
  // Two dice make most pieces fly near the top speed and a few fall short;
  // one in four of the fastest gets an extra push.
  let upward = 11 - Math.abs(randomRange(0, 6) + randomRange(0, 6) - 6);
  if (upward >= 10 && Math.random() < 0.25) {
    upward += randomRange(1, 3);
  }
  return {
    randomModifier,
    color,
    dimensions,
    position: { ...origin },
    rotation,
    scale: { x: 1, y: 1 },
    velocity: { x: velocityX, y: -upward },
  };
}

export function createSequin(origin: Vector, colors: ConfettiColor[]): Sequin {
  const color = pickColor(colors).back;
  const radius = randomRange(1, 2);
  return {
    color,
    radius,
    position: { ...origin },
    velocity: { x: randomRange(-6, 6), y: randomRange(-8, -12) },
  };
}

export function updateConfetto(
  confetto: Confetto,
  drag: number,
  gravity: number,
  terminalVelocity: number,
): void {
  const { velocity, position } = confetto;
  velocity.x -= velocity.x * drag;
  velocity.y = Math.min(velocity.y + gravity, terminalVelocity);
  // A small sideways flutter each frame.
  velocity.x += Math.random() > 0.5 ? randomRange(0, 1) : -randomRange(0, 1);
  position.x += velocity.x;
  position.y += velocity.y;
  // The piece turns as it falls: its height swings through zero to show its back.
  confetto.scale.y = Math.cos((position.y + confetto.randomModifier) * 0.09);
}

export function updateSequin(sequin: Sequin, drag: number, gravity: number): void {
  const { velocity, position } = sequin;
  velocity.x -= velocity.x * drag;
  velocity.y += gravity;
  position.x += velocity.x;
  position.y += velocity.y;
}

/**
 * Draws one frame of a burst, moves its pieces and drops those that passed the
 * bottom of the window. Returns whether pieces remain.
 */
export function drawConfettiFrame(
  context: CanvasRenderingContext2D,
  instance: ConfettiInstance,
  options: ConfettiOptions,
  windowHeight: number,
): boolean {
  const dragConfetti = options.dragConfetti || 0.035;
  const gravityConfetti = options.gravityConfetti || 0.2;
  const terminalVelocity = options.terminalVelocity || 3;
  const dragSequins = options.dragSequins || 0.02;
  const gravitySequins = options.gravitySequins || 0.5;

  context.clearRect(0, 0, instance.element.width, instance.element.height);

  for (const confetto of instance.confetti) {
    // Size from the previous frame's turn, drawn where the piece stood before this move.
    const width = confetto.dimensions.x * confetto.scale.x;
    const height = confetto.dimensions.y * confetto.scale.y;
    context.save();
    context.translate(confetto.position.x, confetto.position.y);
    context.rotate(confetto.rotation);
    updateConfetto(confetto, dragConfetti, gravityConfetti, terminalVelocity);
    context.fillStyle = confetto.scale.y > 0 ? confetto.color.front : confetto.color.back;
    context.fillRect(-width / 2, -height / 2, width, height);
    context.restore();
  }

  for (const sequin of instance.sequins) {
    context.save();
    context.translate(sequin.position.x, sequin.position.y);
    updateSequin(sequin, dragSequins, gravitySequins);
    context.fillStyle = sequin.color;
    context.beginPath();
    context.arc(0, 0, sequin.radius, 0, 2 * Math.PI);
    context.fill();
    context.restore();
  }

  instance.confetti = instance.confetti.filter((c) => c.position.y < windowHeight);
  instance.sequins = instance.sequins.filter((s) => s.position.y < windowHeight);
  return instance.confetti.length > 0 || instance.sequins.length > 0;
}

function burstOrigin(element: Element | null, x?: number, y?: number): Vector {
  if (x !== undefined && y !== undefined) return { x, y };
  if (element) {
    const box = element.getBoundingClientRect();
    return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
  }
  return { x: window.innerWidth / 2, y: window.innerHeight / 2 };
}

function createBurstCanvas(zIndex: number): HTMLCanvasElement {
  const canvas = document.createElement("canvas");
  canvas.id = `confetti-canvas-${Date.now()}-${Math.floor(randomRange(0, 1000))}`;
  Object.assign(canvas.style, {
    position: "fixed",
    top: "0",
    left: "0",
    width: "100%",
    height: "100%",
    pointerEvents: "none",
    zIndex: String(zIndex),
  });
  canvas.width = window.innerWidth;
  canvas.height = window.innerHeight;
  document.body.appendChild(canvas);
  return canvas;
}

/**
 * Confetti bursts over the whole window, each on a canvas of its own. Every
 * burst still running is stopped and its canvas removed when the caller unmounts.
 */
export function useConfetti(
  elementRef?: RefObject<Element | null>,
  options?: Partial<ConfettiOptions>,
) {
  const bursts = useRef<ConfettiInstance[]>([]);
  const optionsRef = useRef<ConfettiOptions>({ ...DEFAULT_CONFETTI_OPTIONS, ...options });
  optionsRef.current = { ...DEFAULT_CONFETTI_OPTIONS, ...options };

  const removeBurst = useCallback((instance: ConfettiInstance) => {
    if (instance.animationFrame !== null) {
      cancelAnimationFrame(instance.animationFrame);
      instance.animationFrame = null;
    }
    instance.element.remove();
    bursts.current = bursts.current.filter((b) => b !== instance);
  }, []);

  const animate = useCallback(
    (instance: ConfettiInstance) => {
      instance.animationFrame = null;
      const context = instance.element.getContext("2d");
      // Without a drawing context the burst just ends; its canvas goes with the page.
      if (!context) return;
      if (drawConfettiFrame(context, instance, optionsRef.current, window.innerHeight)) {
        instance.animationFrame = requestAnimationFrame(() => animate(instance));
      } else {
        removeBurst(instance);
      }
    },
    [removeBurst],
  );

  const triggerConfetti = useCallback(
    (x?: number, y?: number): string => {
      const opts = optionsRef.current;
      const origin = burstOrigin(elementRef?.current ?? null, x, y);
      const element = createBurstCanvas(opts.zIndex);
      const confetti: Confetto[] = [];
      for (let i = 0; i < (opts.confettiCount || 0); i++) {
        confetti.push(createConfetto(origin, opts.colors));
      }
      const sequins: Sequin[] = [];
      for (let i = 0; i < (opts.sequinCount || 0); i++) {
        sequins.push(createSequin(origin, opts.colors));
      }
      const instance: ConfettiInstance = {
        id: element.id,
        element,
        confetti,
        sequins,
        animationFrame: null,
      };
      bursts.current = [...bursts.current, instance];
      instance.animationFrame = requestAnimationFrame(() => animate(instance));
      return instance.id;
    },
    [animate, elementRef],
  );

  const stopConfetti = useCallback(
    (id: string) => {
      const instance = bursts.current.find((b) => b.id === id);
      if (instance) removeBurst(instance);
    },
    [removeBurst],
  );

  const stopAllConfetti = useCallback(() => {
    for (const instance of bursts.current) {
      if (instance.animationFrame !== null) cancelAnimationFrame(instance.animationFrame);
      instance.element.remove();
    }
    bursts.current = [];
  }, []);

  useEffect(() => stopAllConfetti, [stopAllConfetti]);

  return { triggerConfetti, stopConfetti, stopAllConfetti };
}
