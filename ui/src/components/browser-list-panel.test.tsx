import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { BrowserListPanel } from "./browser-list-panel";
import { renderPage } from "../test/render";
import type { BrowserRow } from "../types";

const rows: BrowserRow[] = Array.from({ length: 25 }, (_, i) => ({
  id: `r${i + 1}`, name: `row ${i + 1}`, engine: "chrome", protocol: null, host: null, port: null, username: null,
  password: null, tag: i % 2 ? "odd" : "even", default_url: null, browser_debug_port: null,
  created_at: `2025-01-01 00:00:${String(59 - i).padStart(2, "0")}`, isRunning: false, debugPort: null,
}));

const noop = () => {};
const renderPanel = (onSelected = noop as (r: BrowserRow[]) => void, data = rows) =>
  renderPage(() => <BrowserListPanel data={data} onStart={noop} onStop={noop} onDelete={noop} onSelected={onSelected} />, "/panel");
const namesShown = () => screen.queryAllByTestId("browser-row").map((r) => r.children[2].textContent);
const footer = () => screen.getByTestId("paging-footer").textContent;

beforeEach(() => localStorage.clear());

describe("BrowserListPanel", () => {
  it("moves between pages and keeps the first row in view when the page size changes", async () => {
    renderPanel();
    await screen.findByText("row 1");
    fireEvent.click(screen.getByRole("button", { name: "3" }));
    expect(footer()).toBe("显示 21-25 条， 共 25 条");
    expect(localStorage.getItem("currentPage")).toBe("3");
    fireEvent.click(screen.getByRole("combobox", { name: "每页条数" }));
    fireEvent.click(await screen.findByRole("option", { name: "20条/页", hidden: true }));
    expect(footer()).toBe("显示 21-25 条， 共 25 条");
    expect([localStorage.getItem("defaultPageSize"), localStorage.getItem("currentPage")]).toEqual(["20", "2"]);
  });

  it("saves, applies and deletes saved searches", async () => {
    renderPanel();
    await screen.findByText("row 1");
    fireEvent.click(screen.getByRole("button", { name: "保存快捷搜索条件" }));
    await screen.findByText("当前没有搜索条件可保存");
    fireEvent.change(screen.getByPlaceholderText("搜索名称..."), { target: { value: "row 1" } });
    fireEvent.click(screen.getByRole("button", { name: "保存快捷搜索条件" }));
    await screen.findByText("搜索条件已保存");
    fireEvent.click(screen.getByRole("button", { name: "保存快捷搜索条件" }));
    await screen.findByText("搜索条件已存在，已更新到顶部");
    fireEvent.change(screen.getByPlaceholderText("搜索名称..."), { target: { value: "" } });
    expect(namesShown()).toHaveLength(10);

    fireEvent.click(screen.getByRole("button", { name: "打开快捷搜索条件列表" }));
    const dialog = await screen.findByRole("dialog");
    const card = within(dialog).getByTestId("saved-search");
    expect(card).toHaveTextContent("搜索:row 1");
    // The badge shows the search text as typed, not in capitals.
    expect((within(card).getByText("row 1").closest(".mantine-Badge-root") as HTMLElement).style.textTransform).toBe("none");
    fireEvent.click(within(card).getByRole("button", { name: "使用" }));
    await screen.findByText("已应用搜索条件");
    expect(namesShown()).toEqual(["row 1", "row 10", "row 11", "row 12", "row 13", "row 14", "row 15", "row 16", "row 17", "row 18"]);
    expect((screen.getByPlaceholderText("搜索名称...") as HTMLInputElement).value).toBe("row 1");

    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    fireEvent.click(screen.getByRole("button", { name: "打开快捷搜索条件列表" }));
    const reopened = await screen.findByRole("dialog");
    fireEvent.click(within(reopened).getByRole("button", { name: "删除" }));
    expect(await within(reopened).findByText("暂无保存的搜索条件")).toBeInTheDocument();
    expect(localStorage.getItem("savedSearches")).toBe("[]");
  });

  it("drops rows of another page from the selection", async () => {
    const reports: string[][] = [];
    renderPanel((selected) => reports.push(selected.map((r) => r.id)));
    await screen.findByText("row 1");
    fireEvent.click(screen.getAllByRole("checkbox", { name: "Select row" })[1]);
    fireEvent.click(screen.getAllByRole("checkbox", { name: "Select row" })[0]);
    expect(reports.at(-1)).toEqual(["r2", "r1"]);
    fireEvent.click(screen.getByRole("button", { name: "2" }));
    await waitFor(() => expect(reports.at(-1)).toEqual([]));
    fireEvent.click(screen.getByRole("checkbox", { name: "Select rows" }));
    expect(reports.at(-1)).toEqual(["r11", "r12", "r13", "r14", "r15", "r16", "r17", "r18", "r19", "r20"]);
  });

  it("shows applied tags that no row carries, and removing them brings the rows back", async () => {
    const untagged = rows.slice(0, 3).map((row) => ({ ...row, tag: null }));
    const saved = { id: "x", searchQuery: "", selectedTags: ["gone"], createdAt: "2026-01-01T00:00:00.000Z" };
    localStorage.setItem("savedSearches", JSON.stringify([saved]));
    renderPanel(noop, untagged);
    await screen.findByText("row 1");
    expect(screen.queryByPlaceholderText("按标签筛选...")).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "打开快捷搜索条件列表" }));
    fireEvent.click(within(await screen.findByRole("dialog")).getByRole("button", { name: "使用" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(screen.getByText("暂无数据")).toBeInTheDocument();
    const filter = screen.getByPlaceholderText("按标签筛选...").closest(".mantine-MultiSelect-root") as HTMLElement;
    expect(filter).toHaveTextContent("gone");

    fireEvent.click(filter.querySelector(".mantine-Pill-remove") as HTMLElement);
    expect(namesShown()).toEqual(["row 1", "row 2", "row 3"]);
    expect(screen.queryByPlaceholderText("按标签筛选...")).toBeNull();
  });
});
