import { AppShell, NavLink } from "@mantine/core";
import { IconBrowser, IconInfoCircle, IconSettings } from "@tabler/icons-react";
import { Link, useRouterState } from "@tanstack/react-router";
import type { ReactNode } from "react";

const NAV_ITEMS = [
  { label: "浏览器", to: "/browsers", icon: IconBrowser },
  { label: "扩展管理", to: "/extensions", icon: IconSettings },
  { label: "设置", to: "/settings", icon: IconSettings },
  { label: "关于", to: "/about", icon: IconInfoCircle },
] as const;

// The navbar's edge: its own right border beside its links, and below them the same line drawn on
// the main area's ground, which looks the same. The navbar stays in place as the page scrolls, so
// the window redraws all of it at every step of a scroll: only as tall as its links, it costs a
// fraction of the window's full height.
const EDGE_COLOR = "var(--mantine-color-gray-2)";
const NAVBAR = { background: "white", borderRight: `1px solid ${EDGE_COLOR}`, height: "auto" };
// The shell's own variable for where the main area's content starts: the navbar's right edge.
const EDGE_END = "var(--app-shell-navbar-offset)";
const MAIN = {
  background: `linear-gradient(to right, white calc(${EDGE_END} - 1px), ${EDGE_COLOR} 0 ${EDGE_END}, white 0)`,
};

export function AppLayout({ children }: { children?: ReactNode }) {
  const pathname = useRouterState({ select: (state) => state.location.pathname });
  return (
    <AppShell padding={0} withBorder={false} navbar={{ width: 200, breakpoint: 0 }}>
      <AppShell.Navbar p="1rem" style={NAVBAR}>
        {NAV_ITEMS.map(({ label, to, icon: Icon }) => (
          <NavLink
            key={to}
            component={Link}
            to={to}
            activeOptions={{ exact: true }}
            label={label}
            leftSection={<Icon size={16} />}
            // Exact: the create and edit pages light no link.
            active={pathname === to}
          />
        ))}
      </AppShell.Navbar>
      <AppShell.Main style={MAIN}>{children}</AppShell.Main>
    </AppShell>
  );
}
