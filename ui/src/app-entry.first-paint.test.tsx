import { render, screen } from "@testing-library/react";
import { createMemoryHistory } from "@tanstack/react-router";
import { App, createAppRouter } from "./app-entry";
import { fakeHostPerTest } from "./test/fake-host";

// The list's module and the native side answer only when released: the shell must not wait for them.
let releaseList!: () => void;
vi.mock("./routes/browsers.index", async (original) => {
  await new Promise<void>((resolve) => (releaseList = resolve));
  return original();
});

const host = fakeHostPerTest();

describe("first paint", () => {
  it("draws the layout before the list's module and its data arrive, then the list", async () => {
    let answer!: () => void;
    const answered = new Promise<void>((resolve) => (answer = resolve));
    for (const cmd of ["plugin:sql|load", "plugin:event|listen", "get_running_browser_list"])
      host().on(cmd, async (args) => {
        await answered;
        return cmd === "plugin:sql|load" ? args.db : cmd === "plugin:event|listen" ? 1 : [];
      });
    render(<App appRouter={createAppRouter(createMemoryHistory({ initialEntries: ["/"] }))} />);

    expect(await screen.findByRole("link", { name: "浏览器" })).toBeInTheDocument();
    expect(screen.getByRole("link", { name: "关于" })).toBeInTheDocument();
    expect(screen.queryByText("暂无数据")).not.toBeInTheDocument();

    releaseList();
    answer();
    expect(await screen.findByText("暂无数据")).toBeInTheDocument();
  });
});
