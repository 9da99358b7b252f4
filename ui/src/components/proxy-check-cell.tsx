import { useEffect, useRef, useState } from "react";
import { Button, Group, Loader, Text, Tooltip } from "@mantine/core";
import { pingProxy } from "../native-commands";
import type { BrowserConfig, ProxyOptions } from "../types";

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

export function ProxyCheckCell({ browser }: { browser: BrowserConfig }) {
  const [checking, setChecking] = useState(false);
  const [result, setResult] = useState<CheckResult>("unchecked");
  const resetTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => () => clearTimeout(resetTimer.current), []);

  if (!browser.protocol || !browser.host || !browser.port) {
    return <Text c="dimmed">-</Text>;
  }

  const checkProxy = async () => {
    clearTimeout(resetTimer.current);
    setChecking(true);
    setResult("unchecked");
    let passed = false;
    try {
      const info = await pingProxy(proxyOptionsOf(browser));
      passed = !!info?.ip;
    } catch (failure) {
      console.error("代理测试失败:", failure);
    }
    setChecking(false);
    setResult(passed ? "passed" : "failed");
    resetTimer.current = setTimeout(() => setResult("unchecked"), RESULT_RESET_MS);
  };

  const look = checking
    ? { label: <Loader size="xs" />, color: "blue", tooltip: "测试中..." }
    : result === "passed"
      ? { label: "成功", color: "green", tooltip: "连接成功" }
      : result === "failed"
        ? { label: "失败", color: "red", tooltip: "连接失败" }
        : { label: "检查网络", color: "blue", tooltip: "由于检测站点限制，IPv6请以浏览器实际打开后是否连通为准。" };

  return (
    <Group gap="xs" wrap="nowrap">
      <Text size="sm" style={{ flex: 1 }} truncate>
        {`${browser.protocol}://${browser.host}:${browser.port}`}
      </Text>
      <Tooltip label={look.tooltip}>
        <Button size="compact-xs" miw={50} color={look.color} disabled={checking} onClick={checkProxy}>
          {look.label}
        </Button>
      </Tooltip>
    </Group>
  );
}
