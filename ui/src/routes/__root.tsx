import { MantineProvider } from "@mantine/core";
import { ModalsProvider } from "@mantine/modals";
import { Outlet } from "@tanstack/react-router";
import { AppLayout } from "../components/app-layout";

/** The root view: the modal manager (for confirm dialogs) around the layout and the routed page. */
export function RootView() {
  return (
    <MantineProvider>
      <ModalsProvider>
        <AppLayout>
          <Outlet />
        </AppLayout>
      </ModalsProvider>
    </MantineProvider>
  );
}
