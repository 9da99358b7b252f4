// React, Mantine and the router: an application shell with a navigation column and one lazily
// loaded route.
import { createRoot } from "react-dom/client";
import { AppShell, MantineProvider, NavLink } from "@mantine/core";
import {
  Link,
  Outlet,
  RouterProvider,
  createRootRoute,
  createRoute,
  createRouter,
  lazyRouteComponent,
} from "@tanstack/react-router";
import "@interface/index.css";

const rootRoute = createRootRoute({
  component: () => (
    <AppShell padding={0} navbar={{ width: 200, breakpoint: 0 }}>
      <AppShell.Navbar p="1rem">
        <NavLink component={Link} to="/" label="浏览器" />
      </AppShell.Navbar>
      <AppShell.Main>
        <Outlet />
      </AppShell.Main>
    </AppShell>
  ),
});
const pageRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/",
  component: lazyRouteComponent(() => import("./page"), "component"),
});
const router = createRouter({ routeTree: rootRoute.addChildren([pageRoute]) });

createRoot(document.getElementById("root")!).render(
  <MantineProvider>
    <RouterProvider router={router} />
  </MantineProvider>,
);
