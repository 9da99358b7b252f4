import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

export default defineConfig({
  plugins: [react(), tailwindcss()],
  // Served from the application's own origin at the root; no map files are embedded.
  base: "/",
  // The build-time settings keep their own names (defaults in .env; override in .env.local or the
  // environment of the build).
  envPrefix: ["VITE_", "UPDATE_SERVER_URL", "ADVERT_URL", "ADVERT_TEXT", "AUTHOR_NAME", "AUTHOR_QQ_NUMBER"],
  build: {
    outDir: process.env.ONDRASK_UI_OUT_DIR || "dist",
    emptyOutDir: true,
    sourcemap: false,
    chunkSizeWarningLimit: 1200,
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
