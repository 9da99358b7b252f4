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

export function AppLayout({ children }: { children?: ReactNode }) {
  const pathname = useRouterState({ select: (state) => state.location.pathname });
  return (
    <AppShell padding={0} withBorder={false} navbar={{ width: 200, breakpoint: 0 }}>
      <AppShell.Navbar
        p="1rem"
        style={{ background: "white", borderRight: "1px solid var(--mantine-color-gray-2)" }}
      >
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
      <AppShell.Main style={{ background: "white" }}>{children}</AppShell.Main>
    </AppShell>
  );
}
