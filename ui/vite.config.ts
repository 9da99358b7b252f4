import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import type { Plugin as CssPlugin } from "postcss";

// The interface always shows the library's light scheme (its default), so the dark-scheme rules
// never match; left out, the page's stylesheet is smaller and its start quicker.
const DARK_SCHEME = /\[data-mantine-color-scheme=["']?dark["']?\]/;
const lightSchemeOnly: CssPlugin = {
  postcssPlugin: "light-scheme-only",
  Rule(rule) {
    const kept = rule.selectors.filter((selector) => !DARK_SCHEME.test(selector));
    if (kept.length === 0) rule.remove();
    else if (kept.length < rule.selectors.length) rule.selectors = kept;
  },
};

export default defineConfig({
  plugins: [react(), tailwindcss()],
  // Served from the application's own origin at the root; no map files are embedded.
  base: "/",
  // The build-time settings keep their own names (defaults in .env; override in .env.local or the
  // environment of the build).
  envPrefix: ["VITE_", "UPDATE_SERVER_URL", "ADVERT_URL", "ADVERT_TEXT", "AUTHOR_NAME", "AUTHOR_QQ_NUMBER"],
  css: { postcss: { plugins: [lightSchemeOnly] } },
  build: {
    outDir: process.env.ONDRASK_UI_OUT_DIR || "dist",
    emptyOutDir: true,
    sourcemap: false,
    chunkSizeWarningLimit: 1200,
    // The interface's Chinese texts as escapes: a script with no character past U+00FF stays an
    // 8-bit string in the page's engine, half the memory of the 16-bit copy it would keep otherwise.
    rolldownOptions: { output: { charset: "ascii" } },
  },
  test: {
    environment: "jsdom",
    setupFiles: ["./src/test/setup.ts"],
    include: ["src/**/*.test.{ts,tsx}"],
    css: false,
    globals: true,
    // Console output only for failing tests keeps the CI log readable.
    silent: "passed-only",
    testTimeout: 20000,
  },
});
