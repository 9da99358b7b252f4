import { act, render, screen, waitFor } from "@testing-library/react";
import { createMemoryHistory } from "@tanstack/react-router";
import { App, createAppRouter, routeTree } from "./app-entry";
import { fakeHostPerTest } from "./test/fake-host";

const host = fakeHostPerTest();

const activeLinks = () =>
  screen.getAllByRole("link").filter((link) => link.hasAttribute("data-active") || link.getAttribute("aria-current") === "page").map((link) => link.textContent);

function renderAt(path: string) {
  const history = createMemoryHistory({ initialEntries: [path] });
  const router = createAppRouter(history);
  render(<App appRouter={router} />);
  return { router, history };
}

describe("app shell", () => {
  it("holds the routes in order", () => {
    expect(routeTree.children!.map((route: { id: string }) => route.id)).toEqual([
      "/", "/about", "/extensions", "/settings", "/browsers/create", "/browsers/", "/browsers/$id/edit",
    ]);
  });

  it("redirects / to the list, replacing the history entry, and lights its link", async () => {
    const { router, history } = renderAt("/");
    await screen.findByText("暂无数据");
    expect(router.state.location.pathname).toBe("/browsers");
    expect(history.length).toBe(1);
    expect(screen.getAllByRole("link").slice(0, 4).map((l) => l.textContent)).toEqual(["浏览器", "扩展管理", "设置", "关于"]);
    expect(activeLinks()).toEqual(["浏览器"]);
    // One provider of the library for the whole page: its theme's variables are written once.
    expect(document.querySelectorAll("style[data-mantine-styles='true']")).toHaveLength(1);
  });

  it("opens an edit page with the row's values and lights no link there", async () => {
    host().addRow({ id: "k1", name: "甲" });
    renderAt("/browsers/k1/edit");
    expect(await screen.findByDisplayValue("甲")).toBeInTheDocument();
    expect(activeLinks()).toEqual([]);
  });

  it("lights no link on the create page", async () => {
    const { router } = renderAt("/browsers/create");
    await screen.findByText("保存");
    expect(activeLinks()).toEqual([]);
    await act(() => router.navigate({ to: "/settings" }));
    await waitFor(() => expect(activeLinks()).toEqual(["设置"]));
  });
});
