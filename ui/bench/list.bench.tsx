// The list page with 10,000 records: load, and the work of one keystroke in the search field.
// Run with `npm run bench` in ui/.
import { bench, describe } from "vitest";
import { act, fireEvent, renderHook, screen } from "@testing-library/react";
import { renderPage } from "../src/test/render";
import { collectTagOptions, filterAndSort, INITIAL_SORT } from "../src/lib/browser-list";
import { BrowserListPanel } from "../src/components/browser-list-panel";
import { useBrowsers } from "../src/hooks/use-browsers";
import { FakeHost, protect } from "../src/test/fake-host";
import type { BrowserRow } from "../src/types";

const COUNT = Number(process.env.BENCH_ROWS ?? 10_000);
const TAGS = ["work", "home", "shop", "ads", "test", "海外", "国内"];

function makeRows(): BrowserRow[] {
  return Array.from({ length: COUNT }, (_, i) => ({
    id: crypto.randomUUID(),
    name: `浏览器 ${i} profile-${(i * 7919) % 10007}`,
    engine: ["chrome", "edge", "brave"][i % 3],
    protocol: i % 2 ? "socks5" : null,
    host: i % 2 ? `10.0.${(i >> 8) & 255}.${i & 255}` : null,
    port: i % 2 ? "1080" : null,
    tag: `${TAGS[i % TAGS.length]},${TAGS[(i * 3) % TAGS.length]}`,
    browser_debug_port: i % 5 ? String(9000 + (i % 1000)) : null,
    created_at: `2025-${String((i % 12) + 1).padStart(2, "0")}-${String((i % 28) + 1).padStart(2, "0")} ${String(i % 24).padStart(2, "0")}:${String(i % 60).padStart(2, "0")}:00`,
    isRunning: false,
    debugPort: null,
  }));
}

const rows = makeRows();
const typed = "profile-12";

describe("10,000 records: one keystroke", () => {
  let n = 0;
  bench("filter by a typed name, newest first", () => {
    filterAndSort(rows, typed.slice(0, (n++ % typed.length) + 1), [], INITIAL_SORT);
  });
  bench("sort by name (locale collation)", () => {
    filterAndSort(rows, "", [], { key: "name", direction: n++ % 2 ? "asc" : "desc" });
  });
  bench("sort by debug port", () => {
    filterAndSort(rows, "", [], { key: "debugPort", direction: n++ % 2 ? "asc" : "desc" });
  });
  bench("tag filter", () => {
    filterAndSort(rows, "", ["海外"], INITIAL_SORT);
  });
  bench("tag options", () => {
    collectTagOptions(rows);
  });
});

describe("10,000 records: the panel", () => {
  let input: HTMLInputElement | null = null;
  let n = 0;
  bench(
    "keystroke in the search field, rendered",
    () => {
      act(() => {
        fireEvent.change(input!, { target: { value: typed.slice(0, (n++ % typed.length) + 1) } });
      });
    },
    {
      setup: async () => {
        document.body.innerHTML = "";
        const noop = () => {};
        renderPage(() => <BrowserListPanel data={rows} onStart={noop} onStop={noop} onDelete={noop} />, "/panel");
        input = (await screen.findByPlaceholderText("搜索名称...")) as HTMLInputElement;
      },
    },
  );
});

describe("10,000 records: load through the data hook", () => {
  const host = new FakeHost();
  for (const row of rows) host.browsers.push({ ...row, username: "user", password: protect("secret"), default_url: null });
  bench(
    "getBrowsers, the list's columns",
    async () => {
      host.install();
      const log = console.log;
      console.log = () => {};
      const { result, unmount } = renderHook(() => useBrowsers());
      await act(async () => {
        await result.current.getBrowsers();
      });
      unmount();
      console.log = log;
    },
    { iterations: 5, warmupIterations: 1 },
  );
});
