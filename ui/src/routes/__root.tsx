import { ModalsProvider } from "@mantine/modals";
import { Outlet } from "@tanstack/react-router";
import { AppLayout } from "../components/app-layout";

/** The root view: the modal manager (for confirm dialogs) around the layout and the routed page; the
 * library's provider is the application's, one for the whole page. */
export function RootView() {
  return (
    <ModalsProvider>
      <AppLayout>
        <Outlet />
      </AppLayout>
    </ModalsProvider>
  );
}
