// The router page's shell as the application mounts it: the modal manager around the application
// shell, whose navigation column has links with icons and the application's own edge styles, and
// the list's route, loaded lazily with nothing shown until it has arrived.
import { createRoot } from "react-dom/client";
import { AppShell, MantineProvider, NavLink } from "@mantine/core";
import { ModalsProvider } from "@mantine/modals";
import { IconBrowser, IconInfoCircle, IconSettings } from "@tabler/icons-react";
import {
  Link,
  Outlet,
  RouterProvider,
  createRootRoute,
  createRoute,
  createRouter,
  lazyRouteComponent,
} from "@tanstack/react-router";
import "@mantine/core/styles.css";

const NAV_ITEMS = [
  { label: "浏览器", to: "/", icon: IconBrowser },
  { label: "扩展管理", to: "/extensions", icon: IconSettings },
  { label: "设置", to: "/settings", icon: IconSettings },
  { label: "关于", to: "/about", icon: IconInfoCircle },
];

const EDGE_COLOR = "var(--mantine-color-gray-2)";
const NAVBAR = { background: "white", borderRight: `1px solid ${EDGE_COLOR}`, height: "auto" };
const EDGE_END = "var(--app-shell-navbar-offset)";
const MAIN = {
  background: `linear-gradient(to right, white calc(${EDGE_END} - 1px), ${EDGE_COLOR} 0 ${EDGE_END}, white 0)`,
};

const rootRoute = createRootRoute({
  component: () => (
    <ModalsProvider>
      <AppShell padding={0} withBorder={false} navbar={{ width: 200, breakpoint: 0 }}>
        <AppShell.Navbar p="1rem" style={NAVBAR}>
          {NAV_ITEMS.map(({ label, to, icon: Icon }, i) => (
            <NavLink
              key={to}
              component={Link}
              to={to}
              activeOptions={{ exact: true }}
              label={label}
              leftSection={<Icon size={16} />}
              active={i === 0}
            />
          ))}
        </AppShell.Navbar>
        <AppShell.Main style={MAIN}>
          <Outlet />
        </AppShell.Main>
      </AppShell>
    </ModalsProvider>
  ),
});
const pageRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/",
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
