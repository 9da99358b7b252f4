// The application's own root view (the modal manager around its layout: the navigation column with
// its links and edge), and the list's route at the path the application opens, loaded lazily with
// nothing shown until it has arrived.
import { createRoot } from "react-dom/client";
import { MantineProvider } from "@mantine/core";
import { RouterProvider, createRootRoute, createRoute, createRouter, lazyRouteComponent, redirect } from "@tanstack/react-router";
import { RootView } from "@interface/routes/__root";
import "@interface/index.css";

const rootRoute = createRootRoute({
  component: RootView,
  beforeLoad: ({ location }) => {
    if (location.pathname === "/") throw redirect({ to: "/browsers", replace: true });
  },
});
const pageRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/browsers/",
  component: lazyRouteComponent(() => import("./page"), "component"),
  pendingComponent: () => null,
  pendingMs: 0,
  pendingMinMs: 0,
});
const router = createRouter({ routeTree: rootRoute.addChildren([pageRoute]) });

createRoot(document.getElementById("root")!).render(
  <MantineProvider>
    <RouterProvider router={router} />
  </MantineProvider>,
);
