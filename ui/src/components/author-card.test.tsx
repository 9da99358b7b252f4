import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { MantineProvider } from "@mantine/core";
import { AuthorCard } from "./author-card";

const writeText = vi.fn<(text: string) => Promise<void>>();

beforeEach(() => {
  vi.useFakeTimers();
  writeText.mockReset();
  Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
});
afterEach(() => {
  vi.useRealTimers();
});

function renderCard() {
  render(
    <MantineProvider env="test">
      <AuthorCard name="Ondrask" qqNumber="123456" />
    </MantineProvider>,
  );
}

it("plays its video muted and looping and shows the number", () => {
  renderCard();
  const video = document.querySelector("video")!;
  expect(video).toHaveAttribute("src", "/bg20254151514441.mp4");
  expect(video.muted).toBe(true);
  expect(video.loop).toBe(true);
  expect(video.autoplay).toBe(true);
  expect(screen.getByText("QQ: 123456")).toBeInTheDocument();
  expect(screen.getByText("作者")).toBeInTheDocument();
});

it("copies the number and says so for two seconds", async () => {
  writeText.mockResolvedValue(undefined);
  renderCard();
  await act(async () => {
    fireEvent.click(screen.getByRole("button", { name: "复制" }));
  });
  expect(writeText).toHaveBeenCalledWith("123456");
  expect(screen.getByRole("button", { name: "已复制!" })).toBeInTheDocument();
  act(() => vi.advanceTimersByTime(1999));
  expect(screen.getByRole("button", { name: "已复制!" })).toBeInTheDocument();
  act(() => vi.advanceTimersByTime(1));
  expect(screen.getByRole("button", { name: "复制" })).toBeInTheDocument();
});

it("a refused clipboard changes nothing", async () => {
  writeText.mockRejectedValue(new DOMException("denied", "NotAllowedError"));
  renderCard();
  await act(async () => {
    fireEvent.click(screen.getByRole("button", { name: "复制" }));
  });
  expect(screen.getByRole("button", { name: "复制" })).toBeInTheDocument();
  expect(screen.queryByRole("button", { name: "已复制!" })).not.toBeInTheDocument();
});
