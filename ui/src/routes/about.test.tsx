import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { MantineProvider } from "@mantine/core";
import { ModalsProvider } from "@mantine/modals";
import { AlertNotifyProvider } from "../components/alert-notify";
import { ADVERT_URL } from "../constants";
import { AboutPage, checkUpdate } from "./about";
import { installIpc } from "../test/fake-host";

// The update server's base address is a build-time setting; here it points at a local server.
const settings = vi.hoisted(() => ({ updateServerUrl: "" }));
vi.mock("../constants", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../constants")>()),
  get UPDATE_SERVER_URL() {
    return settings.updateServerUrl;
  },
}));

// The interface's type set carries no Node typings; these are the few parts of node:http used here.
interface LocalServer {
  listen(port: number, host: string, ready: () => void): void;
  address(): { port: number };
  close(done: () => void): void;
}
interface LocalResponse {
  setHeader(name: string, value: string): void;
  writeHead(status: number, headers: Record<string, string>): void;
  end(body: string): void;
}
type CreateServer = (handler?: (request: { url?: string }, response: LocalResponse) => void) => LocalServer;
const nodeHttp = "node:http";

/** A local update server: records request paths and answers with the configured status and body. */
const updateServer = { requests: [] as string[], status: 200, body: {} as unknown };
let server: LocalServer;
let origin = "";
let closedOrigin = "";

beforeAll(async () => {
  const { createServer } = (await import(/* @vite-ignore */ nodeHttp)) as { createServer: CreateServer };
  server = createServer((request, response) => {
    // The page asks from its own origin, so the server must allow it.
    response.setHeader("Access-Control-Allow-Origin", "*");
    updateServer.requests.push(request.url ?? "");
    response.writeHead(updateServer.status, { "Content-Type": "application/json" });
    response.end(JSON.stringify(updateServer.body));
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  origin = `http://127.0.0.1:${server.address().port}`;

  const closed = createServer();
  await new Promise<void>((resolve) => closed.listen(0, "127.0.0.1", resolve));
  closedOrigin = `http://127.0.0.1:${closed.address().port}`;
  await new Promise<void>((resolve) => closed.close(resolve));
});

afterAll(async () => {
  await new Promise<void>((resolve) => server.close(resolve));
});

type Call = { cmd: string; args: Record<string, unknown> };

function installHost() {
  const calls: Call[] = [];
  let answerVersion: (version: string) => void = () => {};
  const version = new Promise<string>((resolve) => (answerVersion = resolve));
  installIpc((cmd) => {
    if (cmd === "plugin:app|version") return version;
    if (cmd === "native_open") return null;
    throw new Error(`unexpected request ${cmd}`);
  }, calls);
  return { calls, answerVersion, opened: () => calls.filter((c) => c.cmd === "native_open").map((c) => c.args.url) };
}

function renderPage() {
  const user = userEvent.setup();
  const view = render(
    <MantineProvider env="test">
      <AlertNotifyProvider>
        <ModalsProvider>
          <AboutPage />
        </ModalsProvider>
      </AlertNotifyProvider>
    </MantineProvider>,
  );
  return { user, ...view };
}

beforeEach(() => {
  updateServer.requests = [];
  updateServer.status = 200;
  updateServer.body = {};
  settings.updateServerUrl = `${origin}/`;
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  delete window.webkit;
});

describe("the update request", () => {
  it.each([
    { base: "/", path: "/app/ondrask/update/1.1.2", why: "one trailing slash is dropped" },
    { base: "//", path: "/app/ondrask/update/1.1.2", why: "so are two" },
    { base: "", path: "/app/ondrask/update/1.1.2", why: "no slash gets one" },
    { base: "/updates/", path: "/updates/app/ondrask/update/1.1.2", why: "a base path is kept" },
  ])("$why: base '$base'", async ({ base, path }) => {
    settings.updateServerUrl = origin + base;
    updateServer.body = { appVersion: "1.2.0", downloadUrl: "https://example.test/d" };
    await expect(checkUpdate("1.1.2")).resolves.toEqual({ appVersion: "1.2.0", downloadUrl: "https://example.test/d" });
    expect(updateServer.requests).toEqual([path]);
  });

  it.each([
    { status: 404, reachable: true },
    { status: 500, reachable: true },
    { status: 200, reachable: false },
  ])("fails on status $status (server reachable: $reachable)", async ({ status, reachable }) => {
    updateServer.status = status;
    if (!reachable) settings.updateServerUrl = `${closedOrigin}/`;
    await expect(checkUpdate("1.1.2")).rejects.toBeTruthy();
  });
});

describe("the about page", () => {
  it("asks with the placeholder version until the app service answers, then with the real one", async () => {
    const host = installHost();
    const { user } = renderPage();
    expect(screen.getByText("版本 1.1.0")).toBeInTheDocument();
    updateServer.status = 404;

    await user.click(screen.getByRole("button", { name: "检查更新" }));
    expect(await screen.findByText("正在检查更新，请稍候...")).toBeInTheDocument();
    expect(await screen.findByText("您已是最新版本，无需更新")).toBeInTheDocument();
    expect(updateServer.requests).toEqual(["/app/ondrask/update/1.1.0"]);

    host.answerVersion("1.1.2");
    expect(await screen.findByText("版本 1.1.2")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "检查更新" }));
    await waitFor(() => expect(updateServer.requests).toHaveLength(2));
    expect(updateServer.requests[1]).toBe("/app/ondrask/update/1.1.2");
  });

  it("offers every successful reply, the running version too; 更新 opens the download, 稍后 does nothing", async () => {
    const host = installHost();
    host.answerVersion("1.1.2");
    const { user } = renderPage();
    await screen.findByText("版本 1.1.2");

    updateServer.body = { appVersion: "1.1.2", downloadUrl: "https://example.test/later" };
    await user.click(screen.getByRole("button", { name: "检查更新" }));
    let dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByText("更新提示")).toBeInTheDocument();
    expect(within(dialog).getByText("发现新版本 1.1.2，是否更新？")).toBeInTheDocument();
    await user.click(within(dialog).getByRole("button", { name: "稍后" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).not.toBeInTheDocument());
    expect(host.opened()).toEqual([]);

    updateServer.body = { appVersion: "1.2.0", downloadUrl: "https://example.test/1.2.0" };
    await user.click(screen.getByRole("button", { name: "检查更新" }));
    dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByText("发现新版本 1.2.0，是否更新？")).toBeInTheDocument();
    await user.click(within(dialog).getByRole("button", { name: "更新" }));
    await waitFor(() => expect(host.opened()).toEqual(["https://example.test/1.2.0"]));
  });

  it("an unreachable server reads as no newer version", async () => {
    installHost();
    settings.updateServerUrl = `${closedOrigin}/`;
    const { user } = renderPage();
    await user.click(screen.getByRole("button", { name: "检查更新" }));
    expect(await screen.findByText("您已是最新版本，无需更新")).toBeInTheDocument();
    expect(console.error).toHaveBeenCalledWith("[About] Update check failed:", expect.anything());
  });

  it("opens the contact section first and keeps at most one section open", async () => {
    installHost();
    const { user } = renderPage();
    const section = (name: string) => screen.getByRole("button", { name });
    expect(section("联系作者")).toHaveAttribute("aria-expanded", "true");
    expect(section("功能特点")).toHaveAttribute("aria-expanded", "false");

    await user.click(section("功能特点"));
    expect(section("功能特点")).toHaveAttribute("aria-expanded", "true");
    expect(section("联系作者")).toHaveAttribute("aria-expanded", "false");
    await user.click(section("功能特点"));
    expect(section("功能特点")).toHaveAttribute("aria-expanded", "false");
  });

  it("the advert opens its address and starts a burst per press; leaving the page removes them", async () => {
    const host = installHost();
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
    const { user, unmount } = renderPage();
    await user.click(screen.getByRole("button", { name: "了解更多" }));
    await user.click(screen.getByRole("button", { name: "了解更多" }));
    expect(document.querySelectorAll("canvas[id^='confetti-canvas-']")).toHaveLength(2);
    await waitFor(() => expect(host.opened()).toEqual([ADVERT_URL, ADVERT_URL]));
    unmount();
    expect(document.querySelectorAll("canvas")).toHaveLength(0);
  });
});
