import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { BrowserListPanel } from "./browser-list-panel";
import { renderPage } from "../test/render";
import { fakeHostPerTest } from "../test/fake-host";
import type { BrowserRow } from "../types";

const host = fakeHostPerTest({ clearStorage: true });

const PROXY = { protocol: "socks5", host: "10.0.0.1", port: "1080" };
// Newest first: gamma, beta, alpha; by name: alpha, beta, gamma.
const rows: BrowserRow[] = ["gamma", "beta", "alpha"].map((name, i) => ({
  id: name, name, engine: "chrome", ...PROXY, tag: null, browser_debug_port: null,
  created_at: `2025-01-01 00:00:0${9 - i}`, isRunning: false, debugPort: null,
}));

const noop = () => {};
const rowOf = (name: string) => screen.queryAllByTestId("browser-row").find((r) => within(r).queryByText(name, { exact: true }));
const checkButton = (name: string) => within(rowOf(name)!).getAllByRole("button")[0] as HTMLButtonElement;
const search = (text: string) => act(() => fireEvent.change(screen.getByPlaceholderText("搜索名称..."), { target: { value: text } }));
// The ping's answer travels through promises only; a macrotask runs after all of them.
const settled = () => act(() => new Promise<void>((resolve) => setImmediate(resolve)));

// A check answered after its row moved: the record shows the result, wherever it is then shown,
// and its button comes back 3 s after the check ended; the record now in its old place is unchecked.
describe("a proxy check whose row moves before the answer", () => {
  const moves: [string, () => void, () => void][] = [
    ["a sort", () => fireEvent.click(screen.getByText("名称")), noop],
    ["a filter that hides it", () => search("beta"), () => search("")],
  ];
  const answers: [string, (settle: { resolve: (v: unknown) => void; reject: (e: unknown) => void }) => void, string][] = [
    ["passes", ({ resolve }) => resolve({ ip: "1.2.3.4" }), "成功"],
    ["fails", ({ reject }) => reject("no answer"), "失败"],
  ];
  for (const [move, makeMove, showAgain] of moves) {
    for (const [outcome, answer, text] of answers) {
      it(`${outcome} on its own record after ${move}`, async () => {
        for (const row of rows) host().addRow({ ...row, username: "u", password: null });
        let settle = { resolve: noop as (v: unknown) => void, reject: noop as (e: unknown) => void };
        host().on("ping", () => new Promise((resolve, reject) => (settle = { resolve, reject })));
        renderPage(() => <BrowserListPanel data={rows} onStart={noop} onStop={noop} onDelete={noop} />, "/panel");
        await screen.findByText("gamma");

        fireEvent.click(checkButton("gamma"));
        expect(checkButton("gamma")).toBeDisabled();
        await act(() => vi.waitFor(() => expect(host().calls("ping")).toHaveLength(1)));
        makeMove();
        if (rowOf("gamma")) expect(checkButton("gamma")).toBeDisabled();
        for (const other of ["alpha", "beta"]) if (rowOf(other)) expect(checkButton(other)).toHaveTextContent("检查网络");

        vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
        try {
          answer(settle);
          await settled();
          showAgain();
          expect(checkButton("gamma")).toHaveTextContent(text);
          expect(checkButton("gamma")).toBeEnabled();
          for (const other of ["alpha", "beta"]) expect(checkButton(other)).toHaveTextContent("检查网络");
          act(() => vi.advanceTimersByTime(2999));
          expect(checkButton("gamma")).toHaveTextContent(text);
          act(() => vi.advanceTimersByTime(1));
          expect(checkButton("gamma")).toHaveTextContent("检查网络");
        } finally {
          cleanup();
          vi.useRealTimers();
        }
      });
    }
  }
});
