// React with Mantine: one component in the library's theme, with the interface's stylesheet.
import { createRoot } from "react-dom/client";
import { Button, MantineProvider } from "@mantine/core";
import "@interface/index.css";

createRoot(document.getElementById("root")!).render(
  <MantineProvider>
    <Button m="md">浏览器Vantorel</Button>
  </MantineProvider>,
);
