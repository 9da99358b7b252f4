import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { MantineProvider } from "@mantine/core";
import { AlertNotifyProvider } from "../components/alert-notify";
import { ExtensionsPage } from "./extensions";
import { installIpc } from "../test/fake-host";

type Row = Record<string, unknown>;
type Call = { cmd: string; args: Record<string, unknown> };

/**
 * The host as this page sees it: the SQL service over an in-memory table (only the
 * exact statements are known), the folder dialog and the existence check. Failures
 * reject the way the real host does: as plain texts.
 */
function installHost(rows: Row[] = []) {
  const calls: Call[] = [];
  const host = {
    rows,
    calls,
    failing: {} as Record<string, string>,
    pickedFolders: [] as (string | null)[],
    existingFolders: new Set<string>(),
  };
  const handle = (cmd: string, args: Record<string, unknown>) => {
    const key = args.query ? `${cmd} ${String(args.query).split(" ")[0]}` : cmd;
    if (host.failing[key]) throw new Error(host.failing[key]);
    const values = args.values as unknown[];
    switch (cmd) {
      case "plugin:sql|load":
        return args.db;
      case "plugin:sql|select":
        if (args.query === "SELECT * FROM extensions") return rows.map((row) => ({ ...row }));
        break;
      case "plugin:sql|execute":
        if (String(args.query).startsWith("INSERT INTO extensions ")) {
          rows.push({ id: values[0], name: values[1], path: values[4] });
          return [1, rows.length];
        }
        if (args.query === "DELETE FROM extensions WHERE id = ?") {
          rows.splice(0, rows.length, ...rows.filter((row) => row.id !== values[0]));
          return [1, 0];
        }
        break;
      case "plugin:dialog|open":
        return host.pickedFolders.shift() ?? null;
      case "plugin:fs|exists":
        return host.existingFolders.has(String(args.path));
    }
    throw new Error(`unexpected request ${cmd}`);
  };
  installIpc(handle, calls);
  return host;
}

function renderPage() {
  const user = userEvent.setup();
  render(
    <MantineProvider env="test">
      <AlertNotifyProvider>
        <ExtensionsPage />
      </AlertNotifyProvider>
    </MantineProvider>,
  );
  return user;
}

const selects = (host: ReturnType<typeof installHost>) => host.calls.filter((c) => c.cmd === "plugin:sql|select").length;
const inserts = (host: ReturnType<typeof installHost>) =>
  host.calls.filter((c) => String(c.args.query).startsWith("INSERT")).length;

let consoleError: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  delete window.webkit;
});

describe("the extension list", () => {
  it("shows the empty view when no extension is registered", async () => {
    const host = installHost();
    renderPage();
    await waitFor(() => expect(selects(host)).toBe(1));
    expect(screen.getByText("暂无扩展")).toBeInTheDocument();
  });

  it("shows one card per row, two for a folder registered twice", async () => {
    installHost([
      { id: "1", name: "Tab Tool", path: "/ext/tab" },
      { id: "2", name: "Tab Tool copy", path: "/ext/tab" },
    ]);
    renderPage();
    expect(await screen.findByText("Tab Tool")).toBeInTheDocument();
    expect(screen.getByText("Tab Tool copy")).toBeInTheDocument();
    expect(screen.getAllByText("/ext/tab")).toHaveLength(2);
    expect(screen.queryByText("暂无扩展")).not.toBeInTheDocument();
  });

  it("a failed read shows the generic text, since the host's failure is a plain text", async () => {
    const host = installHost();
    host.failing["plugin:sql|select SELECT"] = "disk I/O error";
    renderPage();
    expect(await screen.findByText("加载失败")).toBeInTheDocument();
    expect(consoleError).toHaveBeenCalledWith("[Extensions] Load failed:", {
      error: "disk I/O error",
      message: "未知错误",
    });
  });

  it("deleting one of two rows of the same folder leaves the other, and a failed delete re-reads the list", async () => {
    const host = installHost([
      { id: "1", name: "first", path: "/ext/a" },
      { id: "2", name: "second", path: "/ext/a" },
    ]);
    const user = renderPage();
    const firstCard = (await screen.findByText("first")).closest(".mantine-Card-root") as HTMLElement;
    await user.click(within(firstCard).getByRole("button", { name: "删除" }));
    expect(await screen.findByText("扩展删除成功")).toBeInTheDocument();
    await waitFor(() => expect(screen.queryByText("first")).not.toBeInTheDocument());
    expect(screen.getByText("second")).toBeInTheDocument();
    expect(host.rows.map((row) => row.id)).toEqual(["2"]);

    host.failing["plugin:sql|execute DELETE"] = "database is locked";
    const readsBefore = selects(host);
    await user.click(screen.getByRole("button", { name: "删除" }));
    expect(await screen.findByText("删除失败")).toBeInTheDocument();
    await waitFor(() => expect(selects(host)).toBe(readsBefore + 1));
    expect(screen.getByText("second")).toBeInTheDocument();
  });
});

describe("adding an extension", () => {
  async function openModal(user: ReturnType<typeof userEvent.setup>) {
    await user.click(await screen.findByRole("button", { name: "添加扩展" }));
    return screen.findByRole("dialog");
  }

  it("refuses an empty name and a missing folder together, and a name of blanks passes", async () => {
    const host = installHost();
    const user = renderPage();
    const dialog = await openModal(user);
    await user.click(within(dialog).getByRole("button", { name: "添加" }));
    expect(await within(dialog).findByText("扩展名称不能为空")).toBeInTheDocument();
    expect(within(dialog).getByText("请填写扩展路径")).toBeInTheDocument();

    // A field's message goes when that field changes.
    await user.type(within(dialog).getByLabelText("扩展名称"), "  ");
    expect(within(dialog).queryByText("扩展名称不能为空")).not.toBeInTheDocument();
    await user.click(within(dialog).getByRole("button", { name: "添加" }));
    expect(await within(dialog).findByText("请填写扩展路径")).toBeInTheDocument();
    expect(within(dialog).queryByText("扩展名称不能为空")).not.toBeInTheDocument();
    expect(inserts(host)).toBe(0);
  });

  it("refuses a picked folder that has gone since, and adds nothing", async () => {
    const host = installHost();
    host.pickedFolders.push("/ext/gone");
    const user = renderPage();
    const dialog = await openModal(user);
    await user.type(within(dialog).getByLabelText("扩展名称"), "Gone");
    await user.click(within(dialog).getByRole("button", { name: "选择文件夹" }));
    await waitFor(() => expect(within(dialog).getByLabelText("扩展路径")).toHaveValue("/ext/gone"));
    expect(within(dialog).getByLabelText("扩展路径")).toBeDisabled();
    await user.click(within(dialog).getByRole("button", { name: "添加" }));
    expect(await within(dialog).findByText("扩展路径不存在")).toBeInTheDocument();
    expect(host.calls.find((c) => c.cmd === "plugin:fs|exists")?.args).toEqual({ path: "/ext/gone" });
    expect(inserts(host)).toBe(0);
  });

  it("registers a picked folder, closes, shows the new card, and opens empty again", async () => {
    const host = installHost();
    host.pickedFolders.push("/ext/tab", null);
    host.existingFolders.add("/ext/tab");
    const user = renderPage();
    let dialog = await openModal(user);

    await user.type(within(dialog).getByLabelText("扩展名称"), "Tab Tool");
    await user.click(within(dialog).getByRole("button", { name: "选择文件夹" }));
    await waitFor(() => expect(within(dialog).getByLabelText("扩展路径")).toHaveValue("/ext/tab"));
    const dialogRequest = host.calls.find((c) => c.cmd === "plugin:dialog|open");
    expect(dialogRequest?.args).toEqual({ options: { multiple: false, directory: true, title: "选择文件夹" } });
    // A cancelled dialog keeps the folder already chosen.
    await user.click(within(dialog).getByRole("button", { name: "选择文件夹" }));
    await user.click(within(dialog).getByRole("button", { name: "添加" }));

    expect(await screen.findByText("扩展添加成功")).toBeInTheDocument();
    await waitFor(() => expect(screen.queryByRole("dialog")).not.toBeInTheDocument());
    expect(await screen.findByText("Tab Tool")).toBeInTheDocument();
    expect(host.rows).toEqual([expect.objectContaining({ name: "Tab Tool", path: "/ext/tab" })]);

    dialog = await openModal(user);
    expect(within(dialog).getByLabelText("扩展名称")).toHaveValue("");
    expect(within(dialog).getByLabelText("扩展路径")).toHaveValue("");
  });

  it("keeps the modal and its values when the insert fails", async () => {
    const host = installHost();
    host.pickedFolders.push("/ext/tab");
    host.existingFolders.add("/ext/tab");
    host.failing["plugin:sql|execute INSERT"] = "database is locked";
    const user = renderPage();
    const dialog = await openModal(user);
    await user.type(within(dialog).getByLabelText("扩展名称"), "Tab Tool");
    await user.click(within(dialog).getByRole("button", { name: "选择文件夹" }));
    await waitFor(() => expect(within(dialog).getByLabelText("扩展路径")).toHaveValue("/ext/tab"));
    await user.click(within(dialog).getByRole("button", { name: "添加" }));

    expect(await screen.findByText("添加失败")).toBeInTheDocument();
    expect(consoleError).toHaveBeenCalledWith("[Extensions] Add failed:", {
      error: "database is locked",
      message: "未知错误",
    });
    expect(screen.getByRole("dialog")).toBeInTheDocument();
    expect(within(dialog).getByLabelText("扩展名称")).toHaveValue("Tab Tool");
  });

  it("cancelling reloads the list and the next opening starts empty", async () => {
    const host = installHost();
    const user = renderPage();
    await waitFor(() => expect(selects(host)).toBe(1));
    const dialog = await openModal(user);
    await user.type(within(dialog).getByLabelText("扩展名称"), "half typed");
    await user.click(within(dialog).getByRole("button", { name: "取消" }));
    await waitFor(() => expect(selects(host)).toBe(2));
    const reopened = await openModal(user);
    expect(within(reopened).getByLabelText("扩展名称")).toHaveValue("");
  });
});
