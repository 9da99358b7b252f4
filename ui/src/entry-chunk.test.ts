import { build, type Rolldown } from "vite";

// What the window fetches before its first paint: the entry chunk carries the shell, and every
// page's own code (the form with its form-state library above all) waits for its route.
describe("entry chunk", () => {
  it("holds the shell and no page's code", async () => {
    const result = await build({
      configFile: `${import.meta.dirname}/../vite.config.ts`,
      logLevel: "silent",
      build: { write: false },
    });
    const outputs = (Array.isArray(result) ? result : [result as Rolldown.RolldownOutput]).flatMap((o) => o.output);
    const entry = outputs.find((o): o is Rolldown.OutputChunk => o.type === "chunk" && o.isEntry)!;
    const modules = Object.keys(entry.modules);

    expect(modules.some((id) => id.endsWith("/src/components/app-layout.tsx"))).toBe(true);
    const pageCode = modules.filter((id) =>
      /\/node_modules\/@mantine\/form\/|\/src\/routes\/(?!__root)|\/src\/components\/browser-/.test(id),
    );
    expect(pageCode).toEqual([]);
  }, 120_000);
});
