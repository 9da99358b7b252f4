// React with Mantine: one component in the library's theme.
import { createRoot } from "react-dom/client";
import { Button, MantineProvider } from "@mantine/core";
import "@mantine/core/styles.css";

createRoot(document.getElementById("root")!).render(
  <MantineProvider>
    <Button m="md">浏览器Vantorel</Button>
  </MantineProvider>,
);
