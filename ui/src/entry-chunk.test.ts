import { build, type Rolldown } from "vite";

// What the window fetches: the entry chunk carries the shell, and every page's own code (the form
// with its form-state library above all) waits for its route.
describe("built chunks", () => {
  let chunks: Rolldown.OutputChunk[] = [];
  beforeAll(async () => {
    const result = await build({
      configFile: `${import.meta.dirname}/../vite.config.ts`,
      logLevel: "silent",
      build: { write: false },
    });
    const outputs = (Array.isArray(result) ? result : [result as Rolldown.RolldownOutput]).flatMap((o) => o.output);
    chunks = outputs.filter((o): o is Rolldown.OutputChunk => o.type === "chunk");
  }, 120_000);

  it("the entry holds the shell and no page's code", () => {
    const modules = Object.keys(chunks.find((chunk) => chunk.isEntry)!.modules);
    expect(modules.some((id) => id.endsWith("/src/components/app-layout.tsx"))).toBe(true);
    const pageCode = modules.filter((id) =>
      /\/node_modules\/@mantine\/form\/|\/src\/routes\/(?!__root)|\/src\/components\/browser-/.test(id),
    );
    expect(pageCode).toEqual([]);
  });

  // A script with a character past U+00FF is kept by the page's engine as a 16-bit string, twice
  // the memory of the same script written with escapes.
  it("are written in ASCII, the interface's texts as escapes", () => {
    const nonAscii = chunks
      .filter((chunk) => /[^\x00-\x7f]/.test(chunk.code))
      .map((chunk) => `${chunk.fileName}: ${chunk.code.match(/.{0,20}[^\x00-\x7f]/)![0]}`);
    expect(nonAscii).toEqual([]);
    expect(chunks.find((chunk) => chunk.isEntry)!.code).toContain("\\u");
  });
});
