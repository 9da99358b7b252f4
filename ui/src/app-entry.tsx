import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { MantineProvider } from "@mantine/core";
import {
  RouterProvider,
  createRootRoute,
  createRoute,
  createRouter,
  lazyRouteComponent,
  redirect,
  type RouterHistory,
} from "@tanstack/react-router";
import { AlertNotifyProvider } from "./components/alert-notify";
import { RootView } from "./routes/__root";
import "./index.css";

export const RootRoute = createRootRoute({
  beforeLoad: ({ location }) => {
    if (location.pathname === "/") throw redirect({ to: "/browsers", replace: true });
  },
  component: RootView,
});

export const IndexRoute = createRoute({
  getParentRoute: () => RootRoute,
  path: "/",
  component: lazyRouteComponent(() => import("./routes/index"), "component"),
});

export const AboutRoute = createRoute({
  getParentRoute: () => RootRoute,
  path: "/about",
  component: lazyRouteComponent(() => import("./routes/about"), "component"),
});

export const ExtensionsRoute = createRoute({
  getParentRoute: () => RootRoute,
  path: "/extensions",
  component: lazyRouteComponent(() => import("./routes/extensions"), "component"),
});

export const SettingsRoute = createRoute({
  getParentRoute: () => RootRoute,
  path: "/settings",
  component: lazyRouteComponent(() => import("./routes/settings"), "component"),
});

export const BrowsersCreateRoute = createRoute({
  getParentRoute: () => RootRoute,
  path: "/browsers/create",
  component: lazyRouteComponent(() => import("./routes/browsers.create"), "component"),
});

// The first page shown: the layout is drawn at once, with an empty page area until the list's
// module has arrived, instead of the whole window waiting for it.
export const BrowsersIndexRoute = createRoute({
  getParentRoute: () => RootRoute,
  path: "/browsers/",
  component: lazyRouteComponent(() => import("./routes/browsers.index"), "component"),
  pendingComponent: () => null,
  pendingMs: 0,
  pendingMinMs: 0,
});

export const BrowsersIdEditRoute = createRoute({
  getParentRoute: () => RootRoute,
  path: "/browsers/$id/edit",
  component: lazyRouteComponent(() => import("./routes/browsers.$id.edit"), "component"),
});

export const routeTree = RootRoute.addChildren([
  IndexRoute,
  AboutRoute,
  ExtensionsRoute,
  SettingsRoute,
  BrowsersCreateRoute,
  BrowsersIndexRoute,
  BrowsersIdEditRoute,
]);

export function createAppRouter(history?: RouterHistory) {
  return createRouter({ routeTree, history });
}

declare module "@tanstack/react-router" {
  interface Register {
    router: ReturnType<typeof createAppRouter>;
  }
}

const router = createAppRouter();

export function App({ appRouter = router }: { appRouter?: ReturnType<typeof createAppRouter> }) {
  return (
    <MantineProvider>
      <AlertNotifyProvider>
        <RouterProvider router={appRouter} />
      </AlertNotifyProvider>
    </MantineProvider>
  );
}

const rootElement = document.getElementById("root");
if (rootElement) {
  createRoot(rootElement).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}
