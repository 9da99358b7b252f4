import { useEffect, useState, type ComponentProps, type ComponentType } from "react";
import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { BrowserTable, placesReachingWindowBottom } from "./browser-table";
import { renderPage } from "../test/render";
import { fakeHostPerTest } from "../test/fake-host";
import type { BrowserRow } from "../types";

// How many tooltips are mounted at once, and how often some of the library's components render,
// counted around the library's own components.
const counts = vi.hoisted(() => ({ tooltips: 0, renders: 0 }));
vi.mock("@mantine/core", async (importOriginal) => {
  const original = await importOriginal<typeof import("@mantine/core")>();
  function Tooltip(props: ComponentProps<typeof original.Tooltip>) {
    useEffect(() => {
      counts.tooltips++;
      return () => void counts.tooltips--;
    }, []);
    return <original.Tooltip {...props} />;
  }
  const rendered = <C extends object>(Component: C) => {
    const Inner = Component as ComponentType<object>;
    return Object.assign((props: object) => {
      counts.renders++;
      return <Inner {...props} />;
    }, Component);
  };
  return {
    ...original,
    Tooltip: Object.assign(Tooltip, original.Tooltip),
    ActionIcon: rendered(original.ActionIcon),
    Badge: rendered(original.Badge),
    Group: rendered(original.Group),
    Text: rendered(original.Text),
  };
});

const host = fakeHostPerTest();

const row = (i: number, fields: Partial<BrowserRow> = {}): BrowserRow => ({
  id: `r${i}`, name: `row ${i}`, engine: "chrome", protocol: null, host: null, port: null, tag: null,
  browser_debug_port: null, created_at: "2025-01-01 00:00:00", isRunning: false, debugPort: null, ...fields,
});
const proxied = (i: number, fields: Partial<BrowserRow> = {}) => row(i, { protocol: "socks5", host: "10.0.0.1", port: "1080", ...fields });

const noop = () => {};
function renderTable(initial: BrowserRow[]) {
  let show: (rows: BrowserRow[]) => void = noop;
  function Page() {
    const [rows, setRows] = useState(initial);
    show = setRows;
    return <BrowserTable browsers={rows} onStart={noop} onStop={noop} onDelete={noop} />;
  }
  const { router } = renderPage(Page, "/table");
  return { router, show: (rows: BrowserRow[]) => act(() => show(rows)) };
}

const control = (name: string, label: string) =>
  within(screen.getByText(name).closest("tr")!).getByLabelText(label);
const checkButton = (name: string) => within(screen.getByText(name).closest("tr")!).getByRole("button", { name: /检查网络|成功|失败|^$/ });
// jsdom lays nothing out, so the tooltip counts its target as scrolled out of view and hides itself.
const tooltip = () => screen.findByRole("tooltip", { hidden: true });
const noTooltip = () => waitFor(() => expect(screen.queryByRole("tooltip", { hidden: true })).toBeNull());

const IPV6_HINT = "由于检测站点限制，IPv6请以浏览器实际打开后是否连通为准。";

describe("the rows' tooltips", () => {
  it("are one tooltip for the whole page of rows", async () => {
    renderTable(Array.from({ length: 100 }, (_, i) => (i % 2 ? proxied(i) : row(i, { isRunning: i % 3 === 0 }))));
    await screen.findByText("row 99");
    expect(counts.tooltips).toBeLessThanOrEqual(1);
  });

  it("show each control's name while the mouse is over it, and go when it leaves or on Escape", async () => {
    const user = userEvent.setup();
    renderTable([proxied(1), row(2, { isRunning: true })]);
    await screen.findByText("row 1");
    const cases: [HTMLElement, string][] = [
      [control("row 1", "启动"), "启动"],
      [control("row 2", "关闭"), "关闭"],
      [control("row 1", "编辑"), "编辑"],
      [control("row 2", "删除"), "删除"],
      [checkButton("row 1"), IPV6_HINT],
    ];
    for (const [element, text] of cases) {
      await user.hover(element);
      expect(await tooltip()).toHaveTextContent(text);
      await user.unhover(element);
      await noTooltip();
    }
    await user.hover(control("row 1", "删除"));
    await tooltip();
    await user.keyboard("{Escape}");
    await noTooltip();
  });

  it("follow the proxy check's state while the mouse stays on its button", async () => {
    const user = userEvent.setup();
    for (const [reply, text] of [[{ ip: "1.2.3.4" }, "连接成功"], [{ ip: "" }, "连接失败"]] as const) {
      let answer: (value: unknown) => void = noop;
      host().addRow({ id: "r1", name: "row 1", protocol: "socks5", host: "10.0.0.1", port: "1080" });
      host().on("ping", () => new Promise((resolve) => (answer = resolve)));
      const view = renderTable([proxied(1)]);
      await screen.findByText("row 1");
      const button = checkButton("row 1");
      await user.hover(button);
      expect(await tooltip()).toHaveTextContent(IPV6_HINT);
      await user.click(button);
      await waitFor(() => expect(screen.getByRole("tooltip", { hidden: true })).toHaveTextContent("测试中..."));
      act(() => answer(reply));
      await waitFor(() => expect(screen.getByRole("tooltip", { hidden: true })).toHaveTextContent(text));
      view.show([]);
      await noTooltip();
      cleanup();
      host().browsers = [];
    }
  });

  it("follow another record that comes to the place under the mouse, and go with the control", async () => {
    const user = userEvent.setup();
    const view = renderTable([row(1), row(2)]);
    await screen.findByText("row 2");
    await user.hover(control("row 2", "启动"));
    expect(await tooltip()).toHaveTextContent("启动");
    view.show([row(3), row(4, { isRunning: true })]);
    await waitFor(() => expect(screen.getByRole("tooltip", { hidden: true })).toHaveTextContent("关闭"));
    view.show([row(5)]);
    await noTooltip();
  });
});

// A search or a selection renders the rows again; their pieces that did not change stay as they are.
describe("the rows", () => {
  it("render none of the library's badges, groups, texts or icon buttons again for other records or a selection", async () => {
    const page = (from: number) =>
      Array.from({ length: 100 }, (_, i) => proxied(from + i, { tag: `t${i % 7},u`, browser_debug_port: String(9000 + from + i) }));
    const view = renderTable(page(0));
    await screen.findByText("row 99");
    const changes: [string, () => void][] = [
      ["other records", () => view.show(page(100))],
      ["all selected", () => act(() => screen.getByRole("checkbox", { name: "Select rows" }).click())],
    ];
    for (const [change, make] of changes) {
      counts.renders = 0;
      make();
      await waitFor(() => expect(screen.getByText("row 199")).toBeVisible());
      expect(counts.renders, change).toBe(0);
    }
    expect(screen.getAllByText("row 100")).toHaveLength(1);
    await waitFor(() => expect(screen.getAllByRole("checkbox", { name: "Select row", checked: true })).toHaveLength(100));
  });
});

describe("another page of records", () => {
  afterEach(() => void Object.defineProperty(window, "scrollY", { value: 0, configurable: true }));

  it.each([0, 1200])("comes to the places in the window at once, and to the places below after the frame (scrolled %ipx)", async (scrolled) => {
    Object.defineProperty(window, "scrollY", { value: scrolled, configurable: true });
    const page = (from: number) => Array.from({ length: 100 }, (_, i) => row(from + i));
    const names = () => screen.getAllByTestId("browser-row").map((tr) => tr.children[2].textContent);
    const view = renderTable(page(0));
    await waitFor(() => expect(names()).toHaveLength(100));
    // Rows are at least 40px high and start below the page's top: none past this place reaches the window.
    const inWindow = Math.ceil((scrolled + window.innerHeight) / 40);
    expect(placesReachingWindowBottom()).toBe(inWindow);
    expect(inWindow).toBeLessThan(100);

    view.show(page(100));
    expect(names()).toEqual([...page(100).slice(0, inWindow), ...page(0).slice(inWindow)].map((r) => r.name));
    await waitFor(() => expect(names()).toEqual(page(100).map((r) => r.name)));
    // A list that ends in the window hides the places below it at once: none moves up into view.
    view.show(page(200).slice(0, inWindow - 1));
    expect(names()).toEqual(page(200).slice(0, inWindow - 1).map((r) => r.name));
  });
});

describe("a row's edit link", () => {
  it("opens the edit page of the record its place shows now, and leaves a modified click to the web view", async () => {
    const view = renderTable([row(1), row(2)]);
    await screen.findByText("row 2");
    view.show([row(3), row(2)]);
    const link = control("row 3", "编辑");
    expect(link).toHaveAttribute("href", "/browsers/r3/edit");
    expect(fireEvent.click(link, { ctrlKey: true })).toBe(true);
    expect(view.router.state.location.pathname).toBe("/table");
    fireEvent.click(link);
    await waitFor(() => expect(view.router.state.location.pathname).toBe("/browsers/r3/edit"));
  });
});
