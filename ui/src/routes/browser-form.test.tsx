import { flushSync } from "react-dom";
import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { BrowserCreatePage } from "./browsers.create";
import { BrowserEditPage } from "./browsers.$id.edit";
import { fakeHostPerTest, protect } from "../test/fake-host";
import { renderPage } from "../test/render";

const host = fakeHostPerTest({ clearStorage: true });

const field = (label: string) => screen.getByLabelText(new RegExp(`^${label}`), { selector: "input" }) as HTMLInputElement;
const type = (label: string, value: string) => fireEvent.change(field(label), { target: { value } });
const saveByKey = () => fireEvent.keyDown(document.body, { key: "s", code: "KeyS", ctrlKey: true });
/**
 * A key as the user presses it: the browser lets the page's pending work run between one listener
 * and the next (a dialog closed by the first is gone for the later ones); a script's dispatch does
 * not, so the pending renders are flushed once the window's listeners have run.
 */
function pressKey(target: Element, key: string) {
  const flush = () => flushSync(() => {});
  const actEnvironment = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };
  const wasAct = actEnvironment.IS_REACT_ACT_ENVIRONMENT;
  actEnvironment.IS_REACT_ACT_ENVIRONMENT = false;
  document.addEventListener("keydown", flush, { capture: true });
  try {
    target.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
  } finally {
    document.removeEventListener("keydown", flush, { capture: true });
    actEnvironment.IS_REACT_ACT_ENVIRONMENT = wasAct;
  }
}
const paste = (label: string, text: string) =>
  fireEvent.paste(field(label), { clipboardData: { getData: (kind: string) => (kind === "text/plain" ? text : "") } });

async function openCreate() {
  const before = host().calls("plugin:sql|select").length;
  const view = renderPage(() => <BrowserCreatePage />, "/browsers/create");
  await screen.findByText("保存");
  await waitFor(() => expect(host().calls("plugin:sql|select")).toHaveLength(before + 1));
  return view;
}

describe("create page", () => {
  it("starts with chrome and an http proxy, and the key save shows the proxy fields' messages", async () => {
    await openCreate();
    expect(field("浏览器内核").value).toBe("Chrome");
    expect(field("协议").value).toBe("HTTP");
    expect(screen.getByRole("switch", { name: "使用代理" })).toBeChecked();
    saveByKey();
    expect(await screen.findByText("请输入主机地址")).toBeInTheDocument();
    expect(screen.getByText("请输入端口")).toBeInTheDocument();
    expect(host().calls("plugin:sql|execute")).toHaveLength(0);
    type("主机", "localhost");
    expect(screen.queryByText("请输入主机地址")).toBeNull();
    type("名称", "浏");
    saveByKey();
    expect(await screen.findByText("主机地址必须是有效的域名、IPv4 或 IPv6 地址")).toBeInTheDocument();
    expect(screen.getByText("如果填写名称，至少需要2个字符")).toBeInTheDocument();
  });

  it("heads the proxy fields with two small dimmed texts", async () => {
    await openCreate();
    for (const text of ["代理设置", "（海外IP需自行解决全局出海问题）"]) {
      const style = screen.getByText(text).getAttribute("style") ?? "";
      expect(style).toContain("--text-fz: var(--mantine-font-size-sm)");
    }
  });

  it("saves a form without proxy under the default name and returns to the start", async () => {
    host().addRow({ id: "x", name: "existing" });
    host().addRow({ id: "y", name: "existing 2" });
    const { router } = await openCreate();
    type("主机", "10.0.0.1");
    fireEvent.click(screen.getByRole("switch", { name: "使用代理" }));
    expect(screen.queryByLabelText("主机", { exact: false })).toBeNull();
    type("浏览器调试端口", "9222");
    saveByKey();
    await screen.findByText("浏览器配置添加成功");
    await waitFor(() => expect(router.state.location.pathname).toBe("/"));
    const saved = host().browsers[2];
    expect(saved).toMatchObject({ name: "浏览器3", engine: "chrome", protocol: null, host: null, port: null, username: null, password: null, tag: null, browser_debug_port: "9222" });
  });

  it("saves a proxy row with tags and the protected password", async () => {
    await openCreate();
    type("名称", "shop");
    paste("主机", "  SOCKS5://10.0.0.1:1080:user:pa:ss ");
    const tagField = screen.getByRole("textbox", { name: "标签" });
    fireEvent.change(tagField, { target: { value: "work" } });
    fireEvent.keyDown(tagField, { key: "Enter" });
    fireEvent.change(tagField, { target: { value: "办公" } });
    fireEvent.keyDown(tagField, { key: "," });
    expect(field("协议").value).toBe("SOCKS5");
    expect([field("端口").value, field("用户名").value, field("密码").value]).toEqual(["1080", "user", "pa:ss"]);
    saveByKey();
    await screen.findByText("浏览器配置添加成功");
    expect(host().browsers[0]).toMatchObject({
      name: "shop", protocol: "socks5", host: "10.0.0.1", port: "1080", username: "user", password: protect("pa:ss"), tag: "work,办公",
    });
  });

  it("takes a pasted line without credentials or a plain text into the host field", async () => {
    await openCreate();
    type("用户名", "old");
    paste("主机", "10.0.0.1:1080");
    expect([field("协议").value, field("主机").value, field("端口").value, field("用户名").value]).toEqual(["HTTP", "10.0.0.1", "1080", ""]);
    paste("主机", "abc");
    expect(field("主机").value).toBe("abc");
  });

  it("keeps a pasted scheme outside the protocol entries, showing no entry, and saves it", async () => {
    await openCreate();
    paste("主机", "ftp://h.com:21");
    expect([field("协议").value, field("主机").value, field("端口").value]).toEqual(["", "h.com", "21"]);
    paste("主机", "https://h.com:22");
    expect(field("协议").value).toBe("HTTPS");
    paste("主机", "ftp://h.com:21");
    expect(field("协议").value).toBe("");
    saveByKey();
    await screen.findByText("浏览器配置添加成功");
    expect(host().browsers[0]).toMatchObject({ protocol: "ftp", host: "h.com", port: "21" });
  });

  it("asks before cancelling a changed form, returns at once when untouched", async () => {
    const first = await openCreate();
    fireEvent.keyDown(document.body, { key: "Escape" });
    await waitFor(() => expect(first.router.state.location.pathname).toBe("/"));
    first.unmount();

    const second = await openCreate();
    type("名称", "changed");
    fireEvent.click(screen.getByRole("button", { name: /取消/ }));
    const dialog = await screen.findByRole("dialog");
    expect(dialog).toHaveTextContent("表单已修改，确定要放弃更改吗？");
    // Esc goes to the dialog's focused button: it closes the dialog, runs neither action and opens no other.
    pressKey(document.activeElement ?? document.body, "Escape");
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    await act(() => new Promise((settle) => setTimeout(settle, 50)));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(second.router.state.location.pathname).toBe("/browsers/create");
    expect(field("名称").value).toBe("changed");
    fireEvent.click(screen.getByRole("button", { name: /取消/ }));
    fireEvent.click(within(await screen.findByRole("dialog")).getByRole("button", { name: "继续编辑" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(second.router.state.location.pathname).toBe("/browsers/create");
    fireEvent.click(screen.getByRole("button", { name: /取消/ }));
    fireEvent.click(within(await screen.findByRole("dialog")).getByRole("button", { name: "确定" }));
    await waitFor(() => expect(second.router.state.location.pathname).toBe("/"));
  });

  it("checks the chosen engine's installation", async () => {
    await openCreate();
    fireEvent.click(screen.getByRole("button", { name: "检测内核" }));
    expect(await screen.findByText("CHROME 内核可用，路径：/usr/bin/chromium")).toBeInTheDocument();
  });

  it("shows the page's failure and stays when the insert fails", async () => {
    host().fail("plugin:sql|execute", "disk full");
    const { router } = await openCreate();
    fireEvent.click(screen.getByRole("switch", { name: "使用代理" }));
    saveByKey();
    await screen.findByText("浏览器配置添加失败");
    expect(router.state.location.pathname).toBe("/browsers/create");
  });
});

describe("edit page", () => {
  it("loads the row, and updates it", async () => {
    host().addRow({ id: "k1", name: "before", protocol: "http", host: "10.0.0.1", port: "80", username: "u", password: protect("pw"), tag: "a,b" });
    const { router } = renderPage(() => <BrowserEditPage id="k1" />, "/browsers/k1/edit");
    await screen.findByText("更新");
    expect([field("名称").value, field("主机").value, field("密码").value]).toEqual(["before", "10.0.0.1", "pw"]);
    expect(screen.getByText("a")).toBeInTheDocument();
    type("名称", "");
    saveByKey();
    await screen.findByText("代理配置更新成功");
    await waitFor(() => expect(router.state.location.pathname).toBe("/"));
    expect(host().browsers[0]).toMatchObject({ name: "浏览器1", password: protect("pw"), tag: "a,b" });
    expect(JSON.stringify(vi.mocked(console.log).mock.calls)).not.toContain("pw");
  });

  it("returns to the start when the row is gone", async () => {
    const { router } = renderPage(() => <BrowserEditPage id="gone" />, "/browsers/gone/edit");
    await screen.findByText("加载失败,未找到代理配置");
    await waitFor(() => expect(router.state.location.pathname).toBe("/"));
  });
});

describe("tag input", () => {
  it("suggests stored tags, refuses bad and duplicate ones, removes with Backspace", async () => {
    localStorage.setItem("browserTags", JSON.stringify(["alpha", "beta", "alpha"]));
    await openCreate();
    const tagField = screen.getByRole("textbox", { name: "标签" });
    fireEvent.focus(tagField);
    expect(screen.getAllByRole("option").map((o) => o.textContent)).toEqual(["alpha", "beta"]);
    fireEvent.keyDown(tagField, { key: "ArrowDown" });
    fireEvent.keyDown(tagField, { key: "ArrowDown" });
    fireEvent.keyDown(tagField, { key: "Enter" });
    expect(screen.getByText("beta")).toBeInTheDocument();
    fireEvent.change(tagField, { target: { value: "a,b" } });
    fireEvent.keyDown(tagField, { key: "Enter" });
    expect(screen.getByText("标签只能包含中文、英文、数字、空格和短横线")).toBeInTheDocument();
    fireEvent.change(tagField, { target: { value: "beta" } });
    expect(screen.queryByText("标签只能包含中文、英文、数字、空格和短横线")).toBeNull();
    fireEvent.keyDown(tagField, { key: "Enter" });
    expect(screen.getByText('标签 "beta" 已存在')).toBeInTheDocument();
    fireEvent.change(tagField, { target: { value: "" } });
    act(() => {
      fireEvent.keyDown(tagField, { key: "Backspace" });
    });
    fireEvent.focus(tagField);
    expect(screen.getAllByRole("option").map((o) => o.textContent)).toEqual(["alpha", "beta"]);
  });

  it("works without suggestions when the stored value is unreadable", async () => {
    localStorage.setItem("browserTags", "{broken");
    await openCreate();
    expect(console.error).toHaveBeenCalledWith("读取本地存储标签失败:", expect.anything());
    const tagField = screen.getByRole("textbox", { name: "标签" });
    fireEvent.change(tagField, { target: { value: "new" } });
    expect(screen.getAllByRole("option").map((o) => o.textContent)).toEqual(["new"]);
  });
});
