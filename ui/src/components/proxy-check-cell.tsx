import { createContext, memo, useCallback, useContext, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { Loader, Text } from "@mantine/core";
import { pingProxy } from "../native-commands";
import { fullRecords } from "../hooks/use-browsers";
import type { BrowserConfig, BrowserListEntry, ProxyOptions } from "../types";
import { ProxyChecks, type CheckState } from "../lib/proxy-checks";
import { CellGroup, FillingText, PROXY_LINE, RowButton, type CheckColor } from "./row-markup";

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
  color: CheckColor;
  tooltip: string;
}

const CHECKING: CheckLook = { label: <Loader size="xs" />, color: "blue", tooltip: "测试中..." };
const LOOKS: Record<Exclude<CheckState, "checking">, CheckLook> = {
  passed: { label: "成功", color: "green", tooltip: "连接成功" },
  failed: { label: "失败", color: "red", tooltip: "连接失败" },
  unchecked: { label: "检查网络", color: "blue", tooltip: "由于检测站点限制，IPv6请以浏览器实际打开后是否连通为准。" },
};

// Renders again only when the check's state changes, not for another record in the same place.
// Its tooltip is the table's shared one, which reads the label from the button.
const CheckButton = memo(function CheckButton({ look, checking, onClick }: { look: CheckLook; checking: boolean; onClick: () => void }) {
  return (
    <RowButton color={look.color} disabled={checking} tooltip={look.tooltip} onClick={onClick}>
      {look.label}
    </RowButton>
  );
});

// Made once, as it never changes.
const NO_PROXY = <Text c="dimmed">-</Text>;

/** The checks of the rows shown together; a cell outside any keeps its own. */
export const ProxyChecksContext = createContext<ProxyChecks | null>(null);

export function ProxyCheckCell({ browser }: { browser: BrowserListEntry }) {
  const shared = useContext(ProxyChecksContext);
  const [own] = useState(() => (shared ? null : new ProxyChecks()));
  const checks = shared ?? own!;
  const { id } = browser;
  const subscribe = useCallback((changed: () => void) => checks.subscribe(id, changed), [checks, id]);
  const state = useSyncExternalStore(subscribe, () => checks.stateOf(id));
  // The record as last shown, for a click: the check reads its proxy when it starts.
  const latest = useRef(browser);
  latest.current = browser;

  const checkProxy = useCallback(() => {
    const record = latest.current;
    void checks.run(record.id, async () => {
      try {
        const [full] = await fullRecords([record]);
        const info = await pingProxy(proxyOptionsOf(full));
        return !!info?.ip;
      } catch (failure) {
        console.error("代理测试失败:", failure);
        return false;
      }
    });
  }, [checks]);

  if (!browser.protocol || !browser.host || !browser.port) {
    return NO_PROXY;
  }

  const checking = state === "checking";
  return (
    <CellGroup layout={PROXY_LINE}>
      <FillingText>{`${browser.protocol}://${browser.host}:${browser.port}`}</FillingText>
      <CheckButton look={checking ? CHECKING : LOOKS[state]} checking={checking} onClick={checkProxy} />
    </CellGroup>
  );
}
