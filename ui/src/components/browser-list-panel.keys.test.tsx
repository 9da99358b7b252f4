import { Profiler, memo, type ComponentProps } from "react";
import { fireEvent, screen, waitFor } from "@testing-library/react";
import { BrowserListPanel } from "./browser-list-panel";
import { placesReachingWindowBottom } from "./browser-table";
import { renderPage } from "../test/render";
import type { BrowserRow } from "../types";

// How often the table and the paging footer render, counted around the real components.
const renders = vi.hoisted(() => ({ table: 0, pagination: 0 }));

vi.mock("./browser-table", async (importOriginal) => {
  const original = await importOriginal<typeof import("./browser-table")>();
  const Counted = memo(function Counted(props: ComponentProps<typeof original.BrowserTable>) {
    renders.table++;
    return <original.BrowserTable {...props} />;
  });
  return { ...original, BrowserTable: Counted };
});

vi.mock("./browser-pagination", async (importOriginal) => {
  const original = await importOriginal<typeof import("./browser-pagination")>();
  const Counted = memo(function Counted(props: ComponentProps<typeof original.BrowserPagination>) {
    renders.pagination++;
    return <original.BrowserPagination {...props} />;
  });
  return { ...original, BrowserPagination: Counted };
});

const rows: BrowserRow[] = Array.from({ length: 100 }, (_, i) => ({
  id: `r${i}`, name: `row ${i}`, engine: "chrome", protocol: null, host: null, port: null, tag: null,
  browser_debug_port: null, created_at: "2025-01-01 00:00:00", isRunning: false, debugPort: null,
}));

interface Commit {
  typed: string;
  rowsShown: number;
  table: number;
  pagination: number;
}

const noop = () => {};

describe("a key in the search field", () => {
  it("shows the typed character in a commit of its own, before the table and the footer follow the search", async () => {
    localStorage.clear();
    localStorage.setItem("defaultPageSize", "100");
    const commits: Commit[] = [];
    const record = () =>
      commits.push({
        typed: (document.querySelector('input[placeholder="搜索名称..."]') as HTMLInputElement | null)?.value ?? "",
        rowsShown: document.querySelectorAll('[data-testid="browser-row"]').length,
        table: renders.table,
        pagination: renders.pagination,
      });
    renderPage(
      () => (
        <Profiler id="panel" onRender={record}>
          <BrowserListPanel data={rows} onStart={noop} onStop={noop} onDelete={noop} />
        </Profiler>
      ),
      "/panel",
    );
    const input = await screen.findByPlaceholderText("搜索名称...");
    await waitFor(() => expect(screen.getAllByTestId("browser-row")).toHaveLength(100));

    const before = { table: renders.table, pagination: renders.pagination };
    commits.length = 0;
    fireEvent.change(input, { target: { value: "7" } });

    // The key's own commit: the field shows the character; nothing else rendered.
    expect(commits[0]).toEqual({ typed: "7", rowsShown: 100, ...before });
    // Then the list follows: "row 7" and "row 17" ... "row 97", and "row 70" to "row 79".
    expect(screen.getAllByTestId("browser-row")).toHaveLength(19);
    expect(screen.getByTestId("paging-footer")).toHaveTextContent("显示 1-19 条， 共 19 条");
  });

  it("brings rows back in the places they had, without building any anew, and hides the places it does not fill", async () => {
    localStorage.clear();
    localStorage.setItem("defaultPageSize", "100");
    renderPage(() => <BrowserListPanel data={rows} onStart={noop} onStop={noop} onDelete={noop} />, "/panel");
    const input = await screen.findByPlaceholderText("搜索名称...");
    await waitFor(() => expect(screen.getAllByTestId("browser-row")).toHaveLength(100));
    const places = [...document.querySelectorAll("tbody tr")];
    expect(places).toHaveLength(100);

    const rowsShownAre = (shown: number, typed: string) => {
      const rowsShown = screen.queryAllByTestId("browser-row");
      expect(rowsShown, typed).toHaveLength(shown);
      expect(rowsShown.filter((row, i) => row !== places[i]), typed).toHaveLength(0);
      for (const place of places.slice(shown)) expect(place, typed).not.toBeVisible();
    };
    for (const [typed, shown] of [["1", 19], ["12", 1], ["123", 0], ["1", 19], ["", 100]] as const) {
      fireEvent.change(input, { target: { value: typed } });
      // Rows that come back fill the window at once; the others follow after the frame.
      rowsShownAre(Math.min(shown, placesReachingWindowBottom()), typed);
      await waitFor(() => rowsShownAre(shown, typed));
      expect(screen.queryByText("暂无数据") !== null, typed).toBe(shown === 0);
    }
    expect(screen.getByText("row 99")).toBeVisible();
  });
});
