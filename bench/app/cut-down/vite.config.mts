// Builds one cut-down page of the web stack (CUT_DOWN_PAGE: react, mantine, router or list) into
// CUT_DOWN_OUT, for the start-up benchmark's floor window, the way the interface is built: with the
// interface's own configuration (its plugins, stylesheet processing, script charset, minification
// and chunking), of which only the page's folder and the output change. CUT_DOWN_UI is the
// interface's folder, by default the repository's; "@interface" is its source, for pages that mount
// its markup-only parts or take its stylesheet.
import { defineConfig, loadConfigFromFile, mergeConfig } from "vite";

const ui = process.env.CUT_DOWN_UI ?? `${import.meta.dirname}/../../../ui`;
const page = process.env.CUT_DOWN_PAGE ?? "react";

export default defineConfig(async (env) => {
  const loaded = await loadConfigFromFile(env, `${ui}/vite.config.ts`, ui, "silent");
  if (!loaded) throw new Error(`no interface configuration in ${ui}`);
  const { test: _test, ...interfaceConfig } = loaded.config as typeof loaded.config & { test?: unknown };
  return mergeConfig(interfaceConfig, {
    root: `${import.meta.dirname}/${page}`,
    logLevel: "warn",
    resolve: { alias: { "@interface": `${ui}/src` } },
    // A build slowed down by a busy machine is no news to the benchmark's reader.
    build: { outDir: process.env.CUT_DOWN_OUT, emptyOutDir: true, rolldownOptions: { checks: { bundlerTimings: false } } },
  });
});
