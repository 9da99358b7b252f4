import { collectTagOptions, filterAndSort, nextSort, presort, INITIAL_SORT, type SortState } from "./browser-list";
import { footerText, pageAfterSizeChange, pageCount, pageSlice, readStoredPositive } from "./paging";
import { readSavedSearches, saveSearchEntry, savedSearchId, writeSavedSearches, SAVED_SEARCHES_KEY } from "./saved-searches";
import { batchNotice, importedValues, splitImport } from "./batch";
import { formatCreatedAt } from "./created-at";
import type { BrowserRow } from "../types";

let serial = 0;
const row = (fields: Partial<BrowserRow>): BrowserRow => ({
  id: `id${++serial}`, name: "", engine: "chrome", protocol: null, host: null, port: null,
  tag: null, browser_debug_port: null, created_at: "2025-01-01 00:00:00", isRunning: false, debugPort: null,
  ...fields,
});
const names = (rows: BrowserRow[]) => rows.map((r) => r.name);
const byName = (...list: string[]) => list.map((name) => row({ name }));

describe("filterAndSort", () => {
  const keep: SortState = { key: "tag", direction: "asc" };
  const rows = byName("x ab", "xab", "XAB2", "");

  it.each([
    ["", ["x ab", "xab", "XAB2", ""]],
    ["  ", ["x ab", "xab", "XAB2", ""]],
    [" ab", ["x ab"]],
    ["AB", ["x ab", "xab", "XAB2"]],
    ["zzz", []],
  ])("search %j keeps %j", (text, expected) => {
    expect(names(filterAndSort(rows, text, [], keep))).toEqual(expected);
  });

  it("keeps rows carrying any selected tag, exactly and case-sensitively", () => {
    const tagged = [row({ name: "ab", tag: "a, b" }), row({ name: "c", tag: "c" }), row({ name: "none" }), row({ name: "B", tag: "B" })];
    expect(names(filterAndSort(tagged, "", ["b", "c"], keep))).toEqual(["ab", "c"]);
    expect(names(filterAndSort(tagged, "", ["x"], keep))).toEqual([]);
  });

  it("sorts by debug port with rows without one counting as 0", () => {
    const ports = [row({ name: "10000", browser_debug_port: "10000" }), row({ name: "none" }), row({ name: "9222", browser_debug_port: "9222" }), row({ name: "abc", browser_debug_port: "abc" })];
    expect(names(filterAndSort(ports, "", [], { key: "debugPort", direction: "asc" }))).toEqual(["none", "abc", "9222", "10000"]);
    expect(names(filterAndSort(ports, "", [], { key: "debugPort", direction: "desc" }))).toEqual(["10000", "9222", "none", "abc"]);
  });

  it("sorts stably: equal keys keep the received order, in both directions", () => {
    const same = [row({ name: "first", engine: "edge" }), row({ name: "second", engine: "chrome" }), row({ name: "third", engine: "edge" })];
    expect(names(filterAndSort(same, "", [], { key: "engine", direction: "asc" }))).toEqual(["second", "first", "third"]);
    expect(names(filterAndSort(same, "", [], { key: "engine", direction: "desc" }))).toEqual(["first", "third", "second"]);
  });

  it("sorts by creation time, an unparsable time comparing equal", () => {
    const times = [row({ name: "mid", created_at: "2025-01-02 00:00:00" }), row({ name: "old", created_at: "2024-12-31 23:59:59" }), row({ name: "new", created_at: "2025-01-03 00:00:00" })];
    expect(names(filterAndSort(times, "", [], { key: "created_at", direction: "asc" }))).toEqual(["old", "mid", "new"]);
    expect(names(filterAndSort(times, "", [], INITIAL_SORT))).toEqual(["new", "mid", "old"]);
    const bad = [row({ name: "b", created_at: "2025-01-03 00:00:00" }), row({ name: "x", created_at: "2025-13-45 99:99:99" }), row({ name: "a", created_at: "2025-01-01 00:00:00" })];
    expect(names(filterAndSort(bad, "", [], { key: "created_at", direction: "asc" }))).toEqual(["b", "x", "a"]);
  });

  it("gives the same rows from the list sorted once as from sorting what a search keeps", () => {
    const list = [
      row({ name: "b1", engine: "edge", tag: "t", browser_debug_port: "9300", created_at: "2025-01-02 00:00:00" }),
      row({ name: "a2", engine: "chrome", tag: "u", browser_debug_port: null, created_at: "2025-01-03 00:00:00" }),
      row({ name: "c1", engine: "edge", tag: "t,u", browser_debug_port: "9222", created_at: "2025-01-01 00:00:00" }),
      row({ name: "a1", engine: "brave", tag: null, browser_debug_port: "10000", created_at: "2025-01-02 00:00:00" }),
    ];
    const untimed = [...list, row({ name: "x1", created_at: "2025-13-45 99:99:99" })];
    for (const rows of [list, untimed]) {
      for (const key of ["name", "engine", "tag", "created_at", "debugPort"] as const) {
        for (const direction of ["asc", "desc"] as const) {
          const sort = { key, direction };
          const presorted = presort(rows, sort);
          expect(presorted === null, `${key} ${direction}`).toBe(rows === untimed && key === "created_at");
          for (const [text, tags] of [["", []], ["1", []], ["a", ["t"]], ["zz", []]] as [string, string[]][]) {
            expect(names(filterAndSort(rows, text, tags, sort, presorted)), `${key} ${direction} ${text}`).toEqual(names(filterAndSort(rows, text, tags, sort)));
          }
        }
      }
    }
  });

  it.each([
    ["2025-01-02 03:04:05", "2025/1/2 11:04:05"],
    ["2025-13-45 99:99:99", "2025-13-45 99:99:99"],
    ["2025-01-01 23:60:00", "2025-01-01 23:60:00"],
    ["", ""],
  ])("shows the creation time %j as %j", (text, shown) => {
    expect(formatCreatedAt(text)).toBe(shown);
  });

  it("turns direction on repeated header clicks", () => {
    let sort = nextSort(INITIAL_SORT, "created_at");
    expect(sort).toEqual({ key: "created_at", direction: "asc" });
    sort = nextSort(sort, "created_at");
    expect(sort).toEqual({ key: "created_at", direction: "desc" });
    expect(nextSort(sort, "name")).toEqual({ key: "name", direction: "asc" });
  });
});

it("collects tag options trimmed, deduplicated and in code-unit order", () => {
  const rows = [row({ tag: "b, a, ,b" }), row({ tag: "Z,中文" }), row({ tag: null }), row({ tag: "a" })];
  expect(collectTagOptions(rows)).toEqual(["Z", "a", "b", "中文"]);
});

describe("the order of texts", () => {
  it("asks the engine for a collator only once texts are compared, and once", async () => {
    vi.resetModules();
    const Collator = Intl.Collator;
    const made = vi.spyOn(Intl, "Collator").mockImplementation(function (...args) {
      return new Collator(...args);
    } as typeof Intl.Collator);
    try {
      const list = await import("./browser-list");
      const rows = byName("b", "a", "c");
      list.filterAndSort(rows, "", [], INITIAL_SORT);
      list.filterAndSort(rows, "", [], { key: "debugPort", direction: "asc" });
      expect(made).not.toHaveBeenCalled();
      expect(names(list.filterAndSort(rows, "", [], { key: "name", direction: "asc" }))).toEqual(["a", "b", "c"]);
      expect(names(list.filterAndSort(rows, "", [], { key: "name", direction: "desc" }))).toEqual(["c", "b", "a"]);
      expect(made).toHaveBeenCalledTimes(1);
    } finally {
      made.mockRestore();
    }
  });
});

describe("paging", () => {
  it("computes pages, slices and the footer of 25 rows", () => {
    const rows = Array.from({ length: 25 }, (_, i) => i + 1);
    expect(pageCount(25, 10)).toBe(3);
    expect(pageCount(0, 10)).toBe(1);
    expect(pageSlice(rows, 3, 10)).toEqual([21, 22, 23, 24, 25]);
    expect(footerText(3, 10, 25)).toBe("显示 21-25 条， 共 25 条");
  });

  it.each([
    [3, 10, 20, 2],
    [2, 20, 100, 1],
    [5, 10, 30, 2],
    [1, 100, 10, 1],
  ])("page %i of size %i shown with size %i is page %i", (page, oldSize, newSize, expected) => {
    expect(pageAfterSizeChange(page, oldSize, newSize)).toBe(expected);
  });

  it.each([
    ["20", [10, 20], 20],
    ["", undefined, null],
    [null, undefined, null],
    ["0", undefined, null],
    ["2.5", undefined, null],
    ["abc", undefined, null],
    ["15", [10, 20], null],
    ["7", undefined, 7],
  ] as const)("stored %j reads as %j", (text, allowed, expected) => {
    expect(readStoredPositive(text, allowed)).toBe(expected);
  });
});

describe("saved searches", () => {
  beforeEach(() => localStorage.clear());

  it.each([
    ["abc", [], "2d945a"],
    [" ABC ", ["b", "a"], "47dbb8c3"],
    ["abc", ["a", "b"], "47dbb8c3"],
  ])("id of %j with %j is %s", (text, tags, id) => {
    expect(savedSearchId(text, tags)).toBe(id);
  });

  it("writes the absolute value of the smallest 32-bit hash as 80000000", () => {
    // The key "dzfge\u9fa1\u9f8f|" hashes to exactly -2^31.
    expect(savedSearchId("dzfge\u9fa1\u9f8f", [])).toBe("80000000");
  });

  it("saves new entries in front, moves an existing one unchanged, refuses an empty search", () => {
    expect(saveSearchEntry("", [])).toBe("empty");
    expect(localStorage.getItem(SAVED_SEARCHES_KEY)).toBeNull();
    expect(saveSearchEntry("  ", [], new Date("2026-12-13T19:15:23.520Z"))).toBe("saved");
    expect(saveSearchEntry("abc ", ["t"])).toBe("saved");
    expect(saveSearchEntry("x", [])).toBe("saved");
    expect(saveSearchEntry("ABC", ["t"])).toBe("moved");
    const list = readSavedSearches();
    expect(list.map((s) => s.searchQuery)).toEqual(["abc ", "x", "  "]);
    expect(list[2]).toEqual({ id: savedSearchId("  ", []), searchQuery: "  ", selectedTags: [], createdAt: "2026-12-13T19:15:23.520Z" });
    expect(Object.keys(list[0])).toEqual(["id", "searchQuery", "selectedTags", "createdAt"]);
  });

  it("treats an unreadable stored list as empty and replaces it on the next save", () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    localStorage.setItem(SAVED_SEARCHES_KEY, "{not json");
    expect(readSavedSearches()).toEqual([]);
    expect(error).toHaveBeenCalledWith("加载已保存的搜索条件时出错:", expect.anything());
    expect(saveSearchEntry("q", [])).toBe("saved");
    expect(readSavedSearches().map((s) => s.searchQuery)).toEqual(["q"]);
    writeSavedSearches([]);
    expect(localStorage.getItem(SAVED_SEARCHES_KEY)).toBe("[]");
    error.mockRestore();
  });
});

describe("batch and import", () => {
  const texts = { mixed: (a: number, b: number) => `${a}/${b}`, allOk: (a: number) => `${a}`, allFailed: "none" };
  it.each([
    [2, 0, "success", "2"],
    [1, 1, "warning", "1/1"],
    [0, 2, "error", "none"],
    [0, 0, "error", "none"],
  ])("%i succeeded, %i failed: %s", (ok, bad, type, message) => {
    expect(batchNotice(ok, bad, texts)).toEqual({ type, message });
  });

  it("splits an import into additions and updates in order, proxy only when complete", () => {
    const records = [
      { id: "", name: "a", engine: "chrome", protocol: "http", host: "h", port: "" , username: "u", password: "p" },
      { id: "k1", name: "b", engine: "edge" },
      { name: "c", engine: "brave", protocol: "socks5", host: "h", port: "1080" },
      { id: null, name: "d" },
    ];
    const { additions, updates } = splitImport(records);
    expect(additions.map((r) => r.name)).toEqual(["a", "c", "d"]);
    expect(updates.map((r) => r.id)).toEqual(["k1"]);
    expect(importedValues(records[0]).useProxy).toBe(false);
    expect(importedValues(records[2])).toMatchObject({ useProxy: true, protocol: "socks5", port: "1080" });
  });
});
