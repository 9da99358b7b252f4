import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { MantineProvider } from "@mantine/core";
import { AlertNotifyProvider } from "../components/alert-notify";
import { SettingsPage, isSaveHotkey } from "./settings";
import { installIpc } from "../test/fake-host";

const APP_DATA = "/home/u/.local/share/com.ondrask.app";
type Call = { cmd: string; args: Record<string, unknown> };

/**
 * The host's settings store for "store.settings": `saved` is what its file holds,
 * `entries` what the loaded store holds. Failures reject as plain texts, like the host.
 */
function installHost(saved: Record<string, unknown> = {}) {
  const calls: Call[] = [];
  const host = { saved, entries: { ...saved }, calls, failing: {} as Record<string, string>, pickedFolders: [] as (string | null)[] };
  const handle = (cmd: string, args: Record<string, unknown>) => {
    if (host.failing[cmd]) throw new Error(host.failing[cmd]);
    const key = String(args.key);
    switch (cmd) {
      case "plugin:store|load":
        if (args.path !== "store.settings") break;
        return 7;
      case "plugin:store|has":
        return key in host.entries;
      case "plugin:store|get":
        return [host.entries[key] ?? null, key in host.entries];
      case "plugin:store|set":
        host.entries[key] = args.value;
        return null;
      case "plugin:store|save":
        host.saved = { ...host.entries };
        return null;
      case "plugin:path|resolve_directory":
        if (args.directory !== 14) break;
        return APP_DATA;
      case "plugin:dialog|open":
        return host.pickedFolders.shift() ?? null;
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
        <SettingsPage />
      </AlertNotifyProvider>
    </MantineProvider>,
  );
  return user;
}

const field = () => screen.getByLabelText("默认缓存文件夹");
const writes = (host: ReturnType<typeof installHost>) => host.calls.filter((c) => c.cmd === "plugin:store|set");

let consoleError: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  delete window.webkit;
});

describe("the cache folder on opening", () => {
  it("the first visit shows the application data folder and has already stored it", async () => {
    const host = installHost();
    renderPage();
    await waitFor(() => expect(field()).toHaveValue(APP_DATA));
    expect(host.saved).toEqual({ browser_cache_path: APP_DATA });
  });

  it.each([
    { stored: "/data/browsers", shown: "/data/browsers" },
    { stored: null, shown: "null" },
    { stored: 5, shown: "5" },
  ])("a stored $stored shows as '$shown' and nothing is written", async ({ stored, shown }) => {
    const host = installHost({ browser_cache_path: stored });
    renderPage();
    await waitFor(() => expect(field()).toHaveValue(shown));
    expect(writes(host)).toHaveLength(0);
  });

  it("a store that cannot be read leaves the field empty and shows nothing", async () => {
    const host = installHost();
    host.failing["plugin:store|load"] = "store unavailable";
    renderPage();
    await waitFor(() => expect(consoleError).toHaveBeenCalledWith("Settings error:", "store unavailable"));
    expect(field()).toHaveValue("");
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
    expect(screen.queryByText(/失败/)).not.toBeInTheDocument();
  });
});

describe("saving", () => {
  it("a picked folder is saved only on submit, written and then saved to the file", async () => {
    const host = installHost({ browser_cache_path: "/old" });
    host.pickedFolders.push("/new/root");
    const user = renderPage();
    await waitFor(() => expect(field()).toHaveValue("/old"));
    await user.click(screen.getByRole("button", { name: "选择文件夹" }));
    await waitFor(() => expect(field()).toHaveValue("/new/root"));
    expect(host.calls.find((c) => c.cmd === "plugin:dialog|open")?.args).toEqual({
      options: { multiple: false, directory: true, title: "选择浏览器缓存文件夹" },
    });
    expect(host.saved).toEqual({ browser_cache_path: "/old" });

    await user.click(screen.getByRole("button", { name: /保存/ }));
    expect(await screen.findByText("设置保存成功")).toBeInTheDocument();
    expect(host.saved).toEqual({ browser_cache_path: "/new/root" });
    const order = host.calls.map((c) => c.cmd).filter((cmd) => cmd === "plugin:store|set" || cmd === "plugin:store|save");
    expect(order.slice(-2)).toEqual(["plugin:store|set", "plugin:store|save"]);
  });

  it("an empty field is refused and nothing is written", async () => {
    const host = installHost({ browser_cache_path: "/old" });
    const user = renderPage();
    await waitFor(() => expect(field()).toHaveValue("/old"));
    await user.clear(field());
    await user.click(screen.getByRole("button", { name: /保存/ }));
    expect(await screen.findByText("浏览器根目录不能为空")).toBeInTheDocument();
    expect(writes(host)).toHaveLength(0);
  });

  it("a failed save says so and keeps the typed text", async () => {
    const host = installHost({ browser_cache_path: "/old" });
    const user = renderPage();
    await waitFor(() => expect(field()).toHaveValue("/old"));
    host.failing["plugin:store|save"] = "permission denied";
    await user.clear(field());
    await user.type(field(), "/typed");
    await user.click(screen.getByRole("button", { name: /保存/ }));
    expect(await screen.findByText("设置保存失败，请重试！")).toBeInTheDocument();
    expect(field()).toHaveValue("/typed");
    expect(host.saved).toEqual({ browser_cache_path: "/old" });
  });
});

describe("the save hotkey", () => {
  it.each([
    { event: { ctrlKey: true, key: "s", code: "KeyS" }, saves: true },
    { event: { metaKey: true, key: "S", code: "KeyS" }, saves: true },
    { event: { ctrlKey: true, key: "ы", code: "KeyS" }, saves: true, why: "another layout, same place" },
    { event: { ctrlKey: true, key: "s", code: "KeyO" }, saves: true, why: "another layout, same letter" },
    { event: { ctrlKey: true, shiftKey: true, key: "S", code: "KeyS" }, saves: false },
    { event: { ctrlKey: true, altKey: true, key: "s", code: "KeyS" }, saves: false },
    { event: { key: "s", code: "KeyS" }, saves: false },
    { event: { ctrlKey: true, key: "d", code: "KeyD" }, saves: false },
  ])("$event.key with $event.code → $saves", ({ event, saves }) => {
    expect(isSaveHotkey(new KeyboardEvent("keydown", event))).toBe(saves);
  });

  it("saves from anywhere in the page but does nothing while typing in the field", async () => {
    const host = installHost({ browser_cache_path: "/old" });
    renderPage();
    await waitFor(() => expect(field()).toHaveValue("/old"));

    const inField = fireEvent.keyDown(field(), { ctrlKey: true, key: "s", code: "KeyS" });
    expect(inField).toBe(true);
    const outside = fireEvent.keyDown(document.body, { ctrlKey: true, key: "s", code: "KeyS" });
    expect(outside).toBe(false); // the browser's own save is suppressed
    expect(await screen.findByText("设置保存成功")).toBeInTheDocument();
    expect(writes(host)).toHaveLength(1);
  });
});
