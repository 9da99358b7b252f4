import { memo, useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { Button, Loader, Text } from "@mantine/core";
import { pingProxy } from "../native-commands";
import { fullRecords } from "../hooks/use-browsers";
import type { BrowserConfig, BrowserListEntry, ProxyOptions } from "../types";
import { CellGroup, FillingText, PROXY_LINE, ROW_CONTROL } from "./row-markup";

type CheckResult = "unchecked" | "passed" | "failed";

const RESULT_RESET_MS = 3000;

/** The check reads the whole port text as a number, unlike the start, which takes its leading integer. */
export function proxyCheckPort(port: string): number | null {
  const value = port.trim() === "" ? NaN : Number(port);
  return Number.isNaN(value) ? null : value;
}

export function proxyOptionsOf(browser: BrowserConfig): ProxyOptions {
  const options: ProxyOptions = {
    protocol: browser.protocol ?? "",
    host: browser.host ?? "",
    port: proxyCheckPort(browser.port ?? ""),
  };
  if (browser.username) options.username = browser.username;
  if (browser.password) options.password = browser.password;
  return options;
}

interface CheckLook {
  label: ReactNode;
  color: string;
  tooltip: string;
}

const CHECKING: CheckLook = { label: <Loader size="xs" />, color: "blue", tooltip: "测试中..." };
const LOOKS: Record<CheckResult, CheckLook> = {
  passed: { label: "成功", color: "green", tooltip: "连接成功" },
  failed: { label: "失败", color: "red", tooltip: "连接失败" },
  unchecked: { label: "检查网络", color: "blue", tooltip: "由于检测站点限制，IPv6请以浏览器实际打开后是否连通为准。" },
};

// Renders again only when the check's state changes, not for another record in the same place.
// Its tooltip is the table's shared one, which reads the label from the button.
const CheckButton = memo(function CheckButton({ look, checking, onClick }: { look: CheckLook; checking: boolean; onClick: () => void }) {
  return (
    <Button className={ROW_CONTROL} size="compact-xs" miw={50} color={look.color} disabled={checking} data-tooltip={look.tooltip} onClick={onClick}>
      {look.label}
    </Button>
  );
});

// Made once, as it never changes.
const NO_PROXY = <Text c="dimmed">-</Text>;

export function ProxyCheckCell({ browser }: { browser: BrowserListEntry }) {
  const [checking, setChecking] = useState(false);
  const [result, setResult] = useState<CheckResult>("unchecked");
  const [shownId, setShownId] = useState(browser.id);
  const resetTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  // Bumped when the cell shows another record; a check started before then no longer reports here.
  const generation = useRef(0);
  const latest = useRef(browser);
  latest.current = browser;

  // Another record in this place starts afresh, as a new cell would.
  if (shownId !== browser.id) {
    setShownId(browser.id);
    setChecking(false);
    setResult("unchecked");
  }
  useEffect(
    () => () => {
      generation.current++;
      clearTimeout(resetTimer.current);
    },
    [browser.id],
  );

  const checkProxy = useCallback(async () => {
    const started = generation.current;
    clearTimeout(resetTimer.current);
    setChecking(true);
    setResult("unchecked");
    let passed = false;
    try {
      const [record] = await fullRecords([latest.current]);
      const info = await pingProxy(proxyOptionsOf(record));
      passed = !!info?.ip;
    } catch (failure) {
      console.error("代理测试失败:", failure);
    }
    if (generation.current !== started) return;
    setChecking(false);
    setResult(passed ? "passed" : "failed");
    resetTimer.current = setTimeout(() => setResult("unchecked"), RESULT_RESET_MS);
  }, []);

  if (!browser.protocol || !browser.host || !browser.port) {
    return NO_PROXY;
  }

  return (
    <CellGroup layout={PROXY_LINE}>
      <FillingText>{`${browser.protocol}://${browser.host}:${browser.port}`}</FillingText>
      <CheckButton look={checking ? CHECKING : LOOKS[result]} checking={checking} onClick={checkProxy} />
    </CellGroup>
  );
}
