import { render } from "@testing-library/react";
import { MantineProvider } from "@mantine/core";
import { ModalsProvider } from "@mantine/modals";
import { RouterProvider, createMemoryHistory, createRootRoute, createRoute, createRouter, Outlet } from "@tanstack/react-router";
import type { ReactNode } from "react";
import { AlertNotifyProvider } from "../components/alert-notify";

/** Renders a page inside the app's providers at a route path, with "/" as a landing page. */
export function renderPage(page: () => ReactNode, path = "/page") {
  const root = createRootRoute({
    component: () => (
      <ModalsProvider>
        <Outlet />
      </ModalsProvider>
    ),
  });
  const home = createRoute({ getParentRoute: () => root, path: "/", component: () => <div>landing</div> });
  const target = createRoute({ getParentRoute: () => root, path, component: page });
  // Link targets of the pages under test, unless the page itself sits there.
  const extras = ["/browsers/$id/edit", "/browsers/create"]
    .filter((linked) => linked !== path)
    .map((linked) => createRoute({ getParentRoute: () => root, path: linked, component: () => <div>{linked}</div> }));
  const router = createRouter({
    routeTree: root.addChildren([home, target, ...extras]),
    history: createMemoryHistory({ initialEntries: [path] }),
  });
  const view = render(
    <MantineProvider>
      <AlertNotifyProvider>
        <RouterProvider router={router} />
      </AlertNotifyProvider>
    </MantineProvider>,
  );
  return { ...view, router };
}
