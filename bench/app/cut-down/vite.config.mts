// Builds one cut-down page of the web stack (CUT_DOWN_PAGE: react, mantine, router or list) into
// CUT_DOWN_OUT, for the start-up benchmark's floor window. "@interface" is the interface's source
// (CUT_DOWN_INTERFACE, by default the repository's), for pages that mount its markup-only parts.
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

const page = process.env.CUT_DOWN_PAGE ?? "react";
export default defineConfig({
  root: `${import.meta.dirname}/${page}`,
  base: "/",
  plugins: [react()],
  logLevel: "warn",
  resolve: { alias: { "@interface": process.env.CUT_DOWN_INTERFACE ?? `${import.meta.dirname}/../../../ui/src` } },
  build: { outDir: process.env.CUT_DOWN_OUT, emptyOutDir: true, chunkSizeWarningLimit: 2000 },
});
