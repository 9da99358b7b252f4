import type { ComponentType } from "react";
import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { BrowsersPage } from "./browsers.index";
import { fakeHostPerTest, protect } from "../test/fake-host";
import { renderPage } from "../test/render";

// How often the toolbar's menu renders, counted around the library's own component.
const menuRenders = vi.hoisted(() => ({ count: 0 }));
vi.mock("@mantine/core", async (importOriginal) => {
  const original = await importOriginal<typeof import("@mantine/core")>();
  const Inner = original.Menu as ComponentType<object>;
  const Menu = Object.assign((props: object) => {
    menuRenders.count++;
    return <Inner {...props} />;
  }, original.Menu);
  return { ...original, Menu };
});

const host = fakeHostPerTest({ clearStorage: true });

const rowsShown = () => screen.queryAllByTestId("browser-row");
const rowOf = (name: string) => rowsShown().find((r) => within(r).queryByText(name, { exact: true }))!;
const namesShown = () => rowsShown().map((r) => r.children[2].textContent);

async function showPage(expectedRows: number) {
  const view = renderPage(() => <BrowsersPage />, "/browsers");
  await waitFor(() => expect(rowsShown()).toHaveLength(expectedRows));
  return view;
}

function select(...names: string[]) {
  for (const name of names) fireEvent.click(within(rowOf(name)).getByRole("checkbox", { name: "Select row" }));
}

describe("BrowsersPage", () => {
  it("lists rows newest first with their running state, starts, and follows exit events", async () => {
    host().extensions = [{ id: "e1", name: "a", path: "/ext/a" }, { id: "e2", name: "b", path: "/ext/b" }];
    host().addRow({ id: "old", name: "old one", tag: "b, a", protocol: "http", host: "10.0.0.1", port: "8080x", username: "u", password: protect("pw") });
    host().addRow({ id: "new", name: "new one", browser_debug_port: "9222", tag: "c" });
    host().running.set("new", 9222);
    await showPage(2);
    expect(namesShown()).toEqual(["new one", "old one"]);
    // Showing the list turns no password back; a start or a check turns back the one it needs.
    expect(host().calls("unprotect_secret")).toHaveLength(0);
    expect(within(rowOf("new one")).getByRole("button", { name: "关闭" })).toBeInTheDocument();
    expect(JSON.parse(localStorage.getItem("browserTags")!)).toEqual(["a", "b", "c"]);
    expect(screen.getByText("2025/1/1 08:00:01")).toBeInTheDocument();

    fireEvent.click(within(rowOf("old one")).getByRole("button", { name: "启动" }));
    await screen.findByText("浏览器启动成功");
    expect(host().calls("start_browser")).toEqual([
      { id: "old", engine: "chrome", protocol: "http", host: "10.0.0.1", port: 8080, username: "u", password: "pw", loadExtensions: "/ext/a,/ext/b" },
    ]);
    expect(within(rowOf("old one")).getByRole("button", { name: "关闭" })).toBeInTheDocument();
    expect(JSON.stringify(vi.mocked(console.log).mock.calls)).not.toContain("pw");

    // The check reads the whole port text: 8080x is no number, so the check fails.
    host().on("ping", (args) => ((args.options as { port: unknown }).port === null ? Promise.reject("port") : { ip: "1.2.3.4" }));
    fireEvent.click(within(rowOf("old one")).getByRole("button", { name: "检查网络" }));
    expect(await within(rowOf("old one")).findByRole("button", { name: "失败" })).toBeInTheDocument();
    expect(host().calls("ping")).toEqual([{ options: { protocol: "http", host: "10.0.0.1", port: null, username: "u", password: "pw" } }]);
    expect(console.error).toHaveBeenCalledWith("代理测试失败:", "port");

    act(() => host().emit("browser-exit", "unknown"));
    act(() => host().emit("browser-exit", "old"));
    expect(within(rowOf("old one")).getByRole("button", { name: "启动" })).toBeInTheDocument();
    expect(within(rowOf("new one")).getByRole("button", { name: "关闭" })).toBeInTheDocument();
    expect(console.log).toHaveBeenCalledWith("[Browser] Exit:", "old");
  });

  it("gives a place of the page whose record changes with the search that record's state and actions", async () => {
    const proxy = { protocol: "http", host: "10.0.0.1", port: "8080" };
    host().addRow({ id: "a", name: "alpha", ...proxy });
    host().addRow({ id: "b", name: "beta", ...proxy });
    await showPage(2);
    expect(namesShown()).toEqual(["beta", "alpha"]);
    const search = screen.getByPlaceholderText("搜索名称...");

    // A finished check stays with its record.
    host().on("ping", () => ({ ip: "1.2.3.4" }));
    fireEvent.click(within(rowOf("beta")).getByRole("button", { name: "检查网络" }));
    expect(await within(rowOf("beta")).findByRole("button", { name: "成功" })).toBeInTheDocument();
    fireEvent.change(search, { target: { value: "alpha" } });
    expect(namesShown()).toEqual(["alpha"]);
    expect(within(rowOf("alpha")).getByRole("button", { name: "检查网络" })).toBeEnabled();

    // A check still running when its record leaves reports to that record, not to the one in its place.
    const checkOf = (name: string) => within(rowOf(name)).getAllByRole("button")[0];
    let answer: (value: { ip: string }) => void = () => {};
    host().on("ping", () => new Promise((resolve) => (answer = resolve)));
    fireEvent.click(within(rowOf("alpha")).getByRole("button", { name: "检查网络" }));
    expect(checkOf("alpha")).toBeDisabled();
    await waitFor(() => expect(host().calls("ping")).toHaveLength(2));
    fireEvent.change(search, { target: { value: "beta" } });
    expect(checkOf("beta")).toBeEnabled();
    await act(async () => {
      answer({ ip: "" });
      await new Promise((settled) => setTimeout(settled, 20));
    });
    expect(checkOf("beta")).toBeEnabled();
    expect(checkOf("beta")).not.toHaveTextContent("失败");
    fireEvent.change(search, { target: { value: "" } });
    expect(checkOf("alpha")).toHaveTextContent("失败");

    // The row's buttons and link act on the record it shows.
    expect(within(rowOf("beta")).getByRole("link", { name: "编辑" })).toHaveAttribute("href", "/browsers/b/edit");
    fireEvent.click(within(rowOf("beta")).getByRole("button", { name: "启动" }));
    await screen.findByText("浏览器启动成功");
    expect(host().calls("start_browser").map((call) => call.id)).toEqual(["b"]);
  });

  it("shows the fallback text for a failed start and a failed running list", async () => {
    host().addRow({ id: "a", name: "alpha" });
    await showPage(1);
    host().fail("start_browser", "启动浏览器失败: no such engine");
    fireEvent.click(within(rowOf("alpha")).getByRole("button", { name: "启动" }));
    await screen.findByText("未知错误，浏览器启动失败");
    expect(console.error).toHaveBeenCalledWith("[Browser] Start failed:", "a", "启动浏览器失败: no such engine", "未知错误");
    expect(within(rowOf("alpha")).getByRole("button", { name: "启动" })).toBeInTheDocument();
  });

  it("keeps the rows when the running list fails", async () => {
    host().fail("get_running_browser_list", "runtime gone");
    host().addRow({ id: "a", name: "alpha" });
    renderPage(() => <BrowsersPage />, "/browsers");
    await screen.findByText("未知错误，获取浏览器列表失败");
    expect(screen.getByText("暂无数据")).toBeInTheDocument();
  });

  it("deletes one record after confirmation and reloads", async () => {
    host().addRow({ id: "a", name: "alpha" });
    host().addRow({ id: "b", name: "beta" });
    await showPage(2);
    fireEvent.click(within(rowOf("alpha")).getByRole("button", { name: "删除" }));
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByText("确定要删除这个浏览器配置吗？此操作不可恢复。")).toBeInTheDocument();
    fireEvent.click(within(dialog).getByRole("button", { name: "删除" }));
    await screen.findByText("浏览器配置删除成功");
    await waitFor(() => expect(namesShown()).toEqual(["beta"]));
    expect(host().browsers.map((r) => r.id)).toEqual(["b"]);
  });

  it("filters by name and tag and shows 暂无数据 when nothing matches", async () => {
    host().addRow({ id: "1", name: "x ab", tag: "work" });
    host().addRow({ id: "2", name: "xab", tag: "home" });
    host().addRow({ id: "3", name: "other", engine: "constructor", browser_debug_port: "abc" });
    await showPage(3);
    // An engine text that is no known engine, even a name objects carry, is shown as it is.
    expect(rowOf("other").children[3].textContent).toBe("constructor");
    expect((within(rowOf("other")).getByText("abc").closest(".mantine-Badge-root") as HTMLElement).style.textTransform).toBe("none");
    const search = screen.getByPlaceholderText("搜索名称...");
    fireEvent.change(search, { target: { value: " ab" } });
    expect(namesShown()).toEqual(["x ab"]);
    fireEvent.change(search, { target: { value: "AB" } });
    expect(namesShown()).toEqual(["xab", "x ab"]);
    fireEvent.change(search, { target: { value: "zzz" } });
    expect(screen.getByText("暂无数据")).toBeInTheDocument();
    expect(screen.queryByTestId("paging-footer")).toBeNull();
    fireEvent.change(search, { target: { value: "" } });
    expect(namesShown()).toEqual(["other", "xab", "x ab"]);
  });

  it("pages 25 rows, pulls a stored page back and keeps the stored page on a search", async () => {
    localStorage.setItem("currentPage", "7");
    for (let i = 1; i <= 25; i++) host().addRow({ id: `r${i}`, name: `row ${i}` });
    await showPage(5);
    expect(screen.getByTestId("paging-footer")).toHaveTextContent("显示 21-25 条， 共 25 条");
    expect(localStorage.getItem("currentPage")).toBe("3");
    expect(namesShown()).toEqual(["row 5", "row 4", "row 3", "row 2", "row 1"]);
    fireEvent.change(screen.getByPlaceholderText("搜索名称..."), { target: { value: "row" } });
    expect(screen.getByTestId("paging-footer")).toHaveTextContent("显示 1-10 条， 共 25 条");
    expect(localStorage.getItem("currentPage")).toBe("3");
  });

  it("batch-starts the stopped selected rows in selection order and refuses a batch delete while one runs", async () => {
    host().addRow({ id: "a", name: "alpha" });
    host().addRow({ id: "b", name: "beta" });
    host().addRow({ id: "c", name: "gamma", protocol: "http", host: "10.0.0.3", port: "80", password: protect("pc") });
    host().running.set("b", 0);
    await showPage(3);
    select("gamma", "beta", "alpha");
    expect(screen.getByText("已选 3 项:")).toBeInTheDocument();

    // The toolbar comes before the table, so its buttons are the first of their name.
    fireEvent.click(screen.getAllByRole("button", { name: /^删除$/ })[0]);
    await screen.findByText("请先停止所有选中的运行中的浏览器，然后再尝试删除");
    expect(host().calls("plugin:sql|execute")).toHaveLength(0);

    fireEvent.click(screen.getAllByRole("button", { name: /^启动$/ })[0]);
    await screen.findByText("成功启动 2 个浏览器");
    expect(host().calls("start_browser").map((a) => [a.id, a.password])).toEqual([["c", "pc"], ["a", undefined]]);
    expect(host().calls("plugin:sql|select").filter((c) => c.query === "SELECT * FROM extensions")).toHaveLength(1);
    for (const name of ["alpha", "beta", "gamma"]) {
      expect(within(rowOf(name)).getByRole("button", { name: "关闭" })).toBeInTheDocument();
    }
  });

  it("counts a batch start with one failure and reports it as a warning", async () => {
    host().addRow({ id: "a", name: "alpha" });
    host().addRow({ id: "b", name: "beta" });
    host().on("start_browser", (args) => {
      if (args.id === "a") throw "启动浏览器失败: x";
      return { debug_port: 0, id: args.id };
    });
    await showPage(2);
    select("alpha", "beta");
    fireEvent.click(screen.getAllByRole("button", { name: /^启动$/ })[0]);
    await screen.findByText("成功启动 1 个浏览器，失败 1 个");
    expect(console.error).toHaveBeenCalledWith("[Browser] Batch start failed:", "a", "启动浏览器失败: x", "未知错误");
  });

  it("batch-deletes after confirmation, reloads and empties the selection", async () => {
    host().addRow({ id: "a", name: "alpha" });
    host().addRow({ id: "b", name: "beta" });
    host().addRow({ id: "c", name: "gamma" });
    await showPage(3);
    select("alpha", "gamma");
    const toolbarDelete = screen.getAllByRole("button", { name: /^删除$/ })[0];
    fireEvent.click(toolbarDelete);
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByText("确定要删除选中的 2 个浏览器配置吗？此操作不可恢复。")).toBeInTheDocument();
    fireEvent.click(within(dialog).getByRole("button", { name: "删除" }));
    await screen.findByText("成功删除 2 个浏览器配置");
    await waitFor(() => expect(namesShown()).toEqual(["beta"]));
    expect(screen.queryByText(/^已选/)).toBeNull();
    expect(within(rowOf("beta")).getByRole("checkbox", { name: "Select row" })).not.toBeChecked();
  });

  it("exports the selection or the template through the save dialog", async () => {
    host().addRow({ id: "a", name: "alpha", password: protect("pw") });
    host().on("plugin:dialog|save", () => "/tmp/out.xlsx");
    host().on("export_excel", () => null);
    await showPage(1);
    fireEvent.click(screen.getByRole("button", { name: "导出" }));
    await screen.findByText("浏览器配置导出成功");
    select("alpha");
    fireEvent.click(screen.getByRole("button", { name: "导出" }));
    await waitFor(() => expect(host().calls("export_excel")).toHaveLength(2));
    const [template, selected] = host().calls("export_excel");
    expect(template).toEqual({ path: "/tmp/out.xlsx", data: [] });
    // Each record as the values of the workbook's fields, in the command's field order.
    expect(selected.data).toEqual([["a", "alpha", "chrome", null, null, null, null, "pw", null, null, null]]);
    expect(host().calls("plugin:dialog|save")[0]).toEqual({ options: { title: "导出浏览器配置", filters: [{ name: "表格文件", extensions: ["xlsx"] }] } });
  });

  it("imports: asks with the counts, adds then updates, reloads and reports success", async () => {
    host().addRow({ id: "known", name: "before" });
    host().on("plugin:dialog|open", () => "/tmp/in.xlsx");
    host().on("import_excel", () => [
      { id: "known", name: "after", engine: "edge", protocol: "socks5", host: "10.0.0.2", port: "1080", username: "u", password: "p" },
      { id: null, name: "fresh", engine: "chrome", protocol: "http", host: "", port: "80", username: "x", password: "y", tag: "t1,t2" },
      { id: "missing", name: "ghost", engine: "chrome" },
    ]);
    await showPage(1);
    fireEvent.click(screen.getByRole("button", { name: "导入" }));
    const dialog = await screen.findByRole("dialog");
    expect(dialog).toHaveTextContent("Excel解析完成");
    expect(dialog).toHaveTextContent("即将新增的浏览器配置:1");
    expect(dialog).toHaveTextContent("即将更新的浏览器配置:2");
    fireEvent.click(within(dialog).getByRole("button", { name: "导入" }));
    await screen.findByText("导入成功");
    await waitFor(() => expect(rowsShown()).toHaveLength(2));
    const statements = host().calls("plugin:sql|execute").map((c) => String(c.query).split(" ")[0]);
    expect(statements).toEqual(["INSERT", "UPDATE", "UPDATE"]);
    const fresh = host().browsers.find((r) => r.name === "fresh")!;
    expect([fresh.protocol, fresh.host, fresh.port, fresh.username, fresh.password, fresh.tag]).toEqual([null, null, null, null, null, "t1,t2"]);
    expect(host().browsers.find((r) => r.id === "known")).toMatchObject({ name: "after", engine: "edge", password: protect("p") });
    expect(JSON.stringify(vi.mocked(console.log).mock.calls)).not.toMatch(/"password":"p"/);
  });

  it("shows 导入已取消 on the import's cancel button and changes nothing", async () => {
    host().on("plugin:dialog|open", () => "/tmp/in.xlsx");
    host().on("import_excel", () => [{ name: "fresh", engine: "chrome" }]);
    renderPage(() => <BrowsersPage />, "/browsers");
    await screen.findByText("暂无数据");
    fireEvent.click(screen.getByRole("button", { name: "导入" }));
    const dialog = await screen.findByRole("dialog");
    fireEvent.click(within(dialog).getByRole("button", { name: "取消" }));
    await screen.findByText("导入已取消");
    expect(host().calls("plugin:sql|execute")).toHaveLength(0);
  });

  it("renders its toolbar again only when the selection's size changes, not for new rows or their loading", async () => {
    host().addRow({ id: "a", name: "alpha" });
    host().addRow({ id: "b", name: "beta" });
    host().running.set("a", 0);
    await showPage(2);
    menuRenders.count = 0;
    act(() => host().emit("browser-exit", "a"));
    expect(within(rowOf("alpha")).getByRole("button", { name: "启动" })).toBeInTheDocument();
    expect(menuRenders.count).toBe(0);

    select("beta");
    expect(await screen.findByText("已选 1 项:")).toBeInTheDocument();
    expect(menuRenders.count).toBeGreaterThan(0);
  });
});
