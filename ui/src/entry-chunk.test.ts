import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { build, type Rolldown } from "vite";

const configFile = `${import.meta.dirname}/../vite.config.ts`;

async function buildOutputs(root?: string) {
  const result = await build({ configFile, root, logLevel: "silent", build: { write: false } });
  return (Array.isArray(result) ? result : [result as Rolldown.RolldownOutput]).flatMap((o) => o.output);
}

const stylesheetOf = (outputs: Awaited<ReturnType<typeof buildOutputs>>) =>
  outputs.find((o): o is Rolldown.OutputAsset => o.type === "asset" && o.fileName.endsWith(".css"))?.source;

// What the window fetches: the entry chunk carries the shell, and every page's own code (the form
// with its form-state library above all) waits for its route.
describe("built chunks", () => {
  let outputs: Awaited<ReturnType<typeof buildOutputs>> = [];
  let chunks: Rolldown.OutputChunk[] = [];
  beforeAll(async () => {
    outputs = await buildOutputs();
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

  // The start-up benchmark weighs the stack against the application with pages of its own that
  // take this stylesheet: it must come out the same from any folder, whatever classes lie there.
  it("carry the same stylesheet when built from another folder", async () => {
    const folder = mkdtempSync(`${tmpdir()}/stylesheet-`);
    try {
      writeFileSync(`${folder}/main.js`, `import ${JSON.stringify(`${import.meta.dirname}/index.css`)};\n`);
      // Put together here, so that the interface's own build does not find the class in this file.
      const foreignClass = ["text", "9xl"].join("-");
      writeFileSync(
        `${folder}/index.html`,
        `<div class="${foreignClass}"></div><script type="module" src="./main.js"></script>\n`,
      );
      expect(stylesheetOf(await buildOutputs(folder))).toEqual(stylesheetOf(outputs));
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
  }, 120_000);
});
