// React rendering one line.
import { createRoot } from "react-dom/client";

createRoot(document.getElementById("root")!).render(<div>浏览器Vantorel</div>);
