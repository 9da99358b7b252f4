import { leadingInteger } from "./leading-integer";
import { startArguments } from "./start-arguments";
import { formatCreatedAt } from "./created-at";
import { browserFormRules, isValidHost, parseProxyLine } from "./form-rules";
import { checkNewTag, readStoredSuggestions, visibleSuggestions } from "./tag-rules";
import type { BrowserConfig, BrowserFormValues } from "../types";

describe("leadingInteger", () => {
  it.each([
    ["8080", 8080],
    ["  8080", 8080],
    ["8080abc", 8080],
    ["+12", 12],
    ["-3", -3],
    ["0x1F", 31],
    ["0Xff", 255],
    // "0x" without hexadecimal digits: the decimal 0 is all that fits.
    ["0x", 0],
    ["0xg", 0],
    [" +0X", 0],
    ["", null],
    ["abc", null],
    [null, null],
    [undefined, null],
  ])("%j gives %j", (text, expected) => {
    expect(leadingInteger(text as string | null | undefined)).toBe(expected);
  });
});

const row = (fields: Partial<BrowserConfig>): BrowserConfig => ({
  id: "r1", name: "n", engine: "chrome", protocol: null, host: null, port: null, username: null, password: null,
  tag: null, default_url: null, browser_debug_port: null, created_at: "2025-01-01 00:00:00", ...fields,
});

describe("startArguments", () => {
  it("sends the proxy fields as null and leaves out empty optional keys", () => {
    const args = startArguments(row({ username: "", password: "", default_url: "", browser_debug_port: "" }), []);
    expect(args).toEqual({ id: "r1", engine: "chrome", protocol: null, host: null, port: null });
    expect(Object.keys(args)).toEqual(["id", "engine", "protocol", "host", "port"]);
  });

  it("reads ports as leading integers and joins the extension folders", () => {
    const args = startArguments(
      row({ protocol: "socks5", host: "10.0.0.1", port: "8080x", username: "u", password: "p:w", default_url: "https://x", browser_debug_port: "9222" }),
      ["C:\\ext\\a", "C:\\ext\\b"],
    );
    expect(args).toEqual({
      id: "r1", engine: "chrome", protocol: "socks5", host: "10.0.0.1", port: 8080, username: "u", password: "p:w",
      defaultUrl: "https://x", browserDebugPort: 9222, loadExtensions: "C:\\ext\\a,C:\\ext\\b",
    });
  });

  it("sends a debug port without a leading integer as null", () => {
    const args = startArguments(row({ browser_debug_port: "abc" }), []);
    expect(args).toHaveProperty("browserDebugPort", null);
    // And null survives the trip through JSON, where an unparsed NaN would not.
    expect(JSON.parse(JSON.stringify(args)).browserDebugPort).toBeNull();
  });
});

describe("formatCreatedAt", () => {
  const zones = ["UTC", "Asia/Shanghai", "America/New_York", "Pacific/Chatham", "Europe/London"];
  const saved = process.env.TZ;
  afterAll(() => {
    process.env.TZ = saved;
  });

  it.each(zones)("shows the stored UTC time as UTC+8 in %s", (zone) => {
    process.env.TZ = zone;
    expect(formatCreatedAt("2025-01-02 03:04:05")).toBe("2025/1/2 11:04:05");
    expect(formatCreatedAt("2025-01-01 20:04:05")).toBe("2025/1/2 04:04:05");
    // A date across the spring change of New York and London still shifts by exactly eight hours.
    expect(formatCreatedAt("2025-03-09 06:30:00")).toBe("2025/3/9 14:30:00");
  });

  it.each([
    ["", ""],
    [null, ""],
    ["not a date", "not a date"],
  ])("%j is shown as %j", (text, expected) => {
    expect(formatCreatedAt(text as string | null)).toBe(expected);
  });
});

describe("form rules", () => {
  const proxy: BrowserFormValues = { useProxy: true };
  const noProxy: BrowserFormValues = { useProxy: false };

  it.each([
    ["localhost", false],
    ["999.999.999.999", true],
    ["example.com", true],
    ["a-b.c-", true],
    ["-ab.com", false],
    ["ab-.com", false],
    ["example.com.", false],
    ["010.1.1.1", true],
    ["[::1]", false],
    ["2001:db8::1/64", false],
    ["::1", true],
    ["fe80::1%eth0", true],
    ["2001:db8::1", true],
    ["::ffff:192.168.0.1", true],
    ["1:2:3:4:5:6:7:8", true],
    ["1.2.3.4:80", false],
  ])("host %s valid: %s", (host, valid) => {
    expect(isValidHost(host)).toBe(valid);
  });

  it.each([
    ["host", "", proxy, "请输入主机地址"],
    ["host", "localhost", proxy, "主机地址必须是有效的域名、IPv4 或 IPv6 地址"],
    ["host", " example.com", proxy, "主机地址必须是有效的域名、IPv4 或 IPv6 地址"],
    ["host", "", noProxy, null],
    ["port", "", proxy, "请输入端口"],
    ["port", "0", proxy, "端口必须在1-65535之间"],
    ["port", "65536", proxy, "端口必须在1-65535之间"],
    ["port", "abc", proxy, "端口必须在1-65535之间"],
    ["port", "8080abc", proxy, null],
    ["port", "65535", proxy, null],
    ["port", "abc", noProxy, null],
    ["protocol", "", proxy, "请选择代理协议"],
    ["protocol", null, noProxy, null],
    ["name", "", proxy, null],
    ["name", "a", proxy, "如果填写名称，至少需要2个字符"],
    ["name", "浏", proxy, "如果填写名称，至少需要2个字符"],
    ["name", "浏览", proxy, null],
    ["default_url", "", proxy, null],
    ["default_url", "HTTP://x", proxy, "请输入有效的URL eg: https://example.com"],
    ["default_url", "https://", proxy, "请输入有效的URL eg: https://example.com"],
    ["default_url", "https://x", proxy, null],
    ["engine", "", proxy, "请选择浏览器内核"],
    ["engine", null, proxy, "请选择浏览器内核"],
    ["browser_debug_port", "", proxy, null],
    ["browser_debug_port", "70000", noProxy, "端口必须在1-65535之间"],
    ["browser_debug_port", "9222", noProxy, null],
  ] as const)("%s %j (%j) gives %j", (field, value, values, message) => {
    const rule = browserFormRules[field] as (v: unknown, all: BrowserFormValues) => string | null;
    expect(rule(value, values)).toBe(message);
  });
});

describe("parseProxyLine", () => {
  it.each([
    ["SOCKS5://10.0.0.1:1080:user:pa:ss", { protocol: "socks5", host: "10.0.0.1", port: "1080", username: "user", password: "pa:ss" }],
    ["  10.0.0.1:1080  ", { host: "10.0.0.1", port: "1080", username: "", password: "" }],
    ["proxy.example.com:8080:bob", { host: "proxy.example.com", port: "8080", username: "bob", password: "" }],
    ["ftp://h:21", { protocol: "ftp", host: "h", port: "21", username: "", password: "" }],
    ["abc", null],
    ["", null],
    ["h:port", null],
  ])("%j", (text, expected) => {
    expect(parseProxyLine(text)).toEqual(expected);
  });
});

describe("tag rules", () => {
  it.each([
    ["  work ", [], { tag: "work" }],
    ["   ", [], null],
    ["a,b", [], { error: "标签只能包含中文、英文、数字、空格和短横线" }],
    ["办公-1 a", [], { tag: "办公-1 a" }],
    ["Work", ["Work"], { error: '标签 "Work" 已存在' }],
    ["work", ["Work"], { tag: "work" }],
  ] as const)("adding %j to %j", (text, chosen, expected) => {
    expect(checkNewTag(text, chosen)).toEqual(expected);
  });

  it.each<[string, () => string | null, string[], boolean]>([
    ["a missing key", () => null, [], false],
    ["a list with repeats", () => '["b","a","b"]', ["b", "a"], false],
    ["a text that is not JSON", () => "{broken", [], true],
    ["a value that is not a list", () => '{"a":1}', [], true],
    [
      "a storage that refuses to be read",
      () => {
        throw new DOMException("storage is off", "SecurityError");
      },
      [],
      true,
    ],
  ])("stored suggestions from %s", (_case, getItem, expected, logged) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const read = vi.spyOn(Storage.prototype, "getItem").mockImplementation(getItem);
    try {
      expect(readStoredSuggestions("browserTags")).toEqual(expected);
      expect(error.mock.calls.some(([line]) => line === "读取本地存储标签失败:")).toBe(logged);
    } finally {
      read.mockRestore();
      error.mockRestore();
    }
  });

  it("offers unchosen suggestions, filtered by the typed text, and the new text last", () => {
    const suggestions = ["Alpha", "beta", "alphabet", "gamma"];
    expect(visibleSuggestions(suggestions, ["gamma"], "  ").map((e) => e.value)).toEqual(["Alpha", "beta", "alphabet"]);
    expect(visibleSuggestions(suggestions, [], "ALP")).toEqual([
      { value: "Alpha", isNew: false },
      { value: "alphabet", isNew: false },
      { value: "ALP", isNew: true },
    ]);
    // Equal to a suggestion or a chosen tag apart from case: no new entry.
    expect(visibleSuggestions(suggestions, [], "alpha").some((e) => e.isNew)).toBe(false);
    expect(visibleSuggestions(suggestions, ["Delta"], "delta")).toEqual([]);
    // Matching uses the text as typed, the new entry its trimmed form.
    expect(visibleSuggestions(suggestions, [], " be")).toEqual([{ value: "be", isNew: true }]);
  });
});
