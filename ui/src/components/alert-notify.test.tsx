import { act, fireEvent, render, screen } from "@testing-library/react";
import { AlertNotify, AlertNotifyProvider } from "./alert-notify";

const transitions = () => screen.queryAllByTestId("alert-transition");
const shown = () => transitions().map((t) => t.dataset.shown);

describe("AlertNotify", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("warns and shows nothing without a provider", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    AlertNotify.info("lost");
    expect(warn).toHaveBeenCalledWith(
      "AlertNotify: No AlertNotifyProvider found. Make sure your app is wrapped with AlertNotifyProvider.",
    );
    warn.mockRestore();
  });

  it("staggers simultaneous arrivals by 150 ms, oldest on top, and removes them after 3000 ms without a leave", () => {
    render(<AlertNotifyProvider />);
    act(() => {
      AlertNotify.success("one");
      AlertNotify.error("two", { duration: 5000 });
      AlertNotify.warning("three", { type: "info" } as never);
    });
    expect(screen.getAllByRole("alert").map((a) => a.textContent)).toEqual(["one", "two", "three"]);
    expect(shown()).toEqual(["false", "false", "false"]);
    act(() => vi.advanceTimersByTime(0));
    expect(shown()).toEqual(["true", "false", "false"]);
    act(() => vi.advanceTimersByTime(150));
    expect(shown()).toEqual(["true", "true", "false"]);
    act(() => vi.advanceTimersByTime(150));
    expect(shown()).toEqual(["true", "true", "true"]);
    expect(transitions().map((t) => t.style.zIndex)).toEqual(["1000", "999", "998"]);
    // The method's type wins over the options'.
    expect(screen.getAllByRole("alert")[2].dataset.type).toBe("warning");
    act(() => vi.advanceTimersByTime(2700));
    expect(screen.getAllByRole("alert").map((a) => a.textContent)).toEqual(["two"]);
    act(() => vi.advanceTimersByTime(2000));
    expect(screen.queryByTestId("alert-notify-container")).toBeNull();
  });

  it("keeps a notification of duration 0 until closed; closing leaves over 400 ms and calls onClose once", () => {
    const onClose = vi.fn();
    render(<AlertNotifyProvider />);
    act(() => {
      AlertNotify.info("stays", { duration: 0, onClose });
      AlertNotify.info("below", { duration: 0 });
    });
    act(() => vi.advanceTimersByTime(60_000));
    const close = screen.getAllByRole("button", { name: "关闭通知" })[0];
    fireEvent.click(close);
    fireEvent.click(close);
    expect(onClose).toHaveBeenCalledTimes(1);
    const leaving = transitions()[0];
    expect(leaving.dataset.shown).toBe("false");
    expect(leaving.style.maxHeight).toBe("0px");
    act(() => vi.advanceTimersByTime(399));
    expect(screen.getAllByRole("alert")).toHaveLength(2);
    act(() => vi.advanceTimersByTime(1));
    expect(screen.getAllByRole("alert").map((a) => a.textContent)).toEqual(["below"]);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("removes a timed-out notification at once, also while it leaves, without calling onClose", () => {
    const onClose = vi.fn();
    render(<AlertNotifyProvider />);
    act(() => AlertNotify.info("short", { duration: 200, onClose }));
    fireEvent.click(screen.getByRole("button", { name: "关闭通知" }));
    act(() => vi.advanceTimersByTime(200));
    expect(screen.queryAllByRole("alert")).toHaveLength(0);
    act(() => vi.advanceTimersByTime(400));
    expect(screen.queryAllByRole("alert")).toHaveLength(0);
    expect(onClose).toHaveBeenCalledTimes(1); // from the click only
  });

  it.each([
    ["success", "#EDF7ED", "#4CAF50"],
    ["error", "#FFEBEE", "#F44336"],
    ["warning", "#FFF3E0", "#FF9800"],
    ["info", "#E3F2FD", "#2196F3"],
    ["bogus", "#E3F2FD", "#2196F3"],
  ])("%s shows its colours", (type, background, iconColor) => {
    render(<AlertNotifyProvider />);
    act(() => AlertNotify.show("m", { type: type as never }));
    const alert = screen.getByRole("alert");
    expect(alert.style.background).toBe(hexToRgb(background));
    expect(screen.getByTestId("alert-icon").querySelector("svg")?.getAttribute("stroke")).toBe(iconColor);
    // Long messages are cut at 100 px.
    expect(transitions()[0].style.maxHeight).toBe("100px");
    expect(transitions()[0].style.overflow).toBe("hidden");
  });
});

function hexToRgb(hex: string) {
  const n = parseInt(hex.slice(1), 16);
  return `rgb(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255})`;
}
