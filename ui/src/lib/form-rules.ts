import type { BrowserFormValues } from "../types";
import { leadingInteger } from "./leading-integer";

type Text = string | null | undefined;
const isEmpty = (text: Text) => text === null || text === undefined || text === "";

const DOMAIN = /^[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?(?:\.[A-Za-z0-9-]{1,63})+$/;
const IPV4 = /^(?:(?:25[0-5]|2[0-4]\d|[01]?\d\d?)\.){3}(?:25[0-5]|2[0-4]\d|[01]?\d\d?)$/;
const IPV6 = new RegExp(
  "^(?:" +
    "([0-9a-fA-F]{1,4}:){7,7}[0-9a-fA-F]{1,4}|([0-9a-fA-F]{1,4}:){1,7}:|([0-9a-fA-F]{1,4}:){1,6}:[0-9a-fA-F]{1,4}|" +
    "([0-9a-fA-F]{1,4}:){1,5}(:[0-9a-fA-F]{1,4}){1,2}|([0-9a-fA-F]{1,4}:){1,4}(:[0-9a-fA-F]{1,4}){1,3}|" +
    "([0-9a-fA-F]{1,4}:){1,3}(:[0-9a-fA-F]{1,4}){1,4}|([0-9a-fA-F]{1,4}:){1,2}(:[0-9a-fA-F]{1,4}){1,5}|" +
    "[0-9a-fA-F]{1,4}:((:[0-9a-fA-F]{1,4}){1,6})|:((:[0-9a-fA-F]{1,4}){1,7}|:)|" +
    "fe80:(:[0-9a-fA-F]{0,4}){0,4}%[0-9a-zA-Z]{1,}|" +
    "::(ffff(:0{1,4}){0,1}:){0,1}((25[0-5]|(2[0-4][0-9]|[01]?[0-9][0-9]?))\\.){3,3}(25[0-5]|(2[0-4][0-9]|[01]?[0-9][0-9]?))|" +
    "([0-9a-fA-F]{1,4}:){1,4}:((25[0-5]|(2[0-4][0-9]|[01]?[0-9][0-9]?))\\.){3,3}(25[0-5]|(2[0-4][0-9]|[01]?[0-9][0-9]?))" +
    ")$",
);

export function isValidHost(host: string): boolean {
  return DOMAIN.test(host) || IPV4.test(host) || IPV6.test(host);
}

const PORT_MESSAGE = "端口必须在1-65535之间";

function portRule(port: Text): string | null {
  const value = leadingInteger(port);
  return value === null || value < 1 || value > 65535 ? PORT_MESSAGE : null;
}

/** One rule per field; null passes. Texts are checked as typed, never trimmed. */
export const browserFormRules = {
  name: (value: Text) => (!isEmpty(value) && value!.length < 2 ? "如果填写名称，至少需要2个字符" : null),
  protocol: (value: Text, values: BrowserFormValues) => (values.useProxy && isEmpty(value) ? "请选择代理协议" : null),
  tag: () => null,
  default_url: (value: Text) => (!isEmpty(value) && !/^https?:\/\/[\s\S]/.test(value!) ? "请输入有效的URL eg: https://example.com" : null),
  host: (value: Text, values: BrowserFormValues) => {
    if (!values.useProxy) return null;
    if (isEmpty(value)) return "请输入主机地址";
    return isValidHost(value!) ? null : "主机地址必须是有效的域名、IPv4 或 IPv6 地址";
  },
  port: (value: Text, values: BrowserFormValues) => {
    if (!values.useProxy) return null;
    if (isEmpty(value)) return "请输入端口";
    return portRule(value);
  },
  engine: (value: Text) => (isEmpty(value) ? "请选择浏览器内核" : null),
  browser_debug_port: (value: Text) => (isEmpty(value) ? null : portRule(value)),
};

export interface PastedProxy {
  protocol?: string;
  host: string;
  port: string;
  username: string;
  password: string;
}

const PROXY_LINE = /^(?:(\w+):\/\/)?([\w.-]+):(\d+)(?::([^:]+)(?::(.+))?)?$/;

/** A pasted proxy line host:port[:user[:password]] with an optional scheme, or null. */
export function parseProxyLine(text: string): PastedProxy | null {
  const match = PROXY_LINE.exec(text.trim());
  if (!match) return null;
  const [, scheme, host, port, username, password] = match;
  const parsed: PastedProxy = { host, port, username: username ?? "", password: password ?? "" };
  if (scheme !== undefined) parsed.protocol = scheme.toLowerCase();
  return parsed;
}
