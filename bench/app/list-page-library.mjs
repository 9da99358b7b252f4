// The cut-down pages of the list-page benchmark, rendered to static markup here so that scrolling
// them costs what the library's layout, components and styles cost and nothing of the application;
// no script runs on them:
// - the bare window's 100-row table as the web stack draws it in the application's layout
//   (Mantine's AppShell with its fixed 200-pixel navbar of four links, and the Table in a Paper under
//   a TextInput, with the library's stylesheet);
// - the list page's controls as the library draws them: the navbar's links with their icons, the
//   toolbar, the search bar, and rows whose cells hold the controls the list page shows (checkbox,
//   proxy text and check button, tag and port badges, action icons), with the pagination below;
//   once with the card's shadow as the library draws it, once without it.
import { writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const NAV_LABELS = ["浏览器", "扩展管理", "设置", "关于"];
const HEAD = ["", "#", "名称", "内核", "代理", "标签", "创建时间", "调试端口", "操作"];

// The same texts as the bare window's first 100 rows (list-page.html).
const ROWS = Array.from({ length: 100 }, (_, i) => ({
  index: String(i + 1),
  name: `实例 ${i}`,
  engine: "Chrome",
  proxy: `socks5://127.0.0.1:${1000 + i}`,
  tags: [["us", "de", "jp", "cn"][i % 4], `group${i % 10}`],
  created: "2025/1/2 11:04:05",
  port: String(9000 + i),
}));

async function library(root) {
  const fromUi = createRequire(join(root, "ui/package.json"));
  const load = (name) => import(pathToFileURL(fromUi.resolve(name)).href);
  const [{ createElement }, { renderToStaticMarkup }, core, icons] = await Promise.all([
    load("react"), load("react-dom/server"), load("@mantine/core"), load("@tabler/icons-react"),
  ]);
  return { h: createElement, renderToStaticMarkup, core, icons, stylesheet: pathToFileURL(fromUi.resolve("@mantine/core/styles.css")).href };
}

// `htmlAttributes`: what the library's provider puts on <html> when a script runs, for a page whose
// controls take their colours from the colour scheme's variables.
function writePage(dir, name, stylesheet, markup, htmlAttributes = "") {
  const file = join(dir, name);
  writeFileSync(file, `<!doctype html>\n<html lang="zh"${htmlAttributes}>\n<head>\n<meta charset="utf-8">\n<title>cut-down</title>\n` +
    `<link rel="stylesheet" href="${stylesheet}">\n</head>\n<body>\n${markup}\n</body>\n</html>\n`);
  return pathToFileURL(file).href;
}

/** The bare window's table in the library's layout: text cells only. */
export async function writeLibraryTablePage(root, dir) {
  const { h, renderToStaticMarkup, core, stylesheet } = await library(root);
  const { AppShell, MantineProvider, NavLink, Paper, Table, TextInput } = core;
  const texts = ({ index, name, engine, proxy, tags, created, port }) =>
    ["", index, name, engine, proxy, tags.join(","), created, port, "启动 编辑 删除"];
  const cells = (Cell, values) => values.map((text, i) => h(Cell, { key: i }, text));
  const markup = renderToStaticMarkup(
    h(MantineProvider, null,
      h(AppShell, { padding: 0, withBorder: false, navbar: { width: 200, breakpoint: 0 } },
        h(AppShell.Navbar, { p: "1rem" },
          ...NAV_LABELS.map((label, i) => h(NavLink, { key: i, href: "#", label, active: i === 0 }))),
        h(AppShell.Main, null,
          h(Paper, { p: "lg", m: "md" },
            h(TextInput, { placeholder: "搜索名称...", mb: "sm" }),
            h(Table, { highlightOnHover: true, verticalSpacing: "xs" },
              h(Table.Thead, null, h(Table.Tr, null, ...cells(Table.Th, HEAD))),
              h(Table.Tbody, null, ...ROWS.map((row, i) => h(Table.Tr, { key: i }, ...cells(Table.Td, texts(row)))))))))),
  );
  return writePage(dir, "list-page-library.html", stylesheet, markup);
}

/**
 * The list page's controls as the library draws them, with the same texts, in the same layout; with
 * `cardShadow`, the card has the library's own shadow (a blurred box shadow around the whole card).
 */
export async function writeLibraryControlsPage(root, dir, { cardShadow }) {
  const { h, renderToStaticMarkup, core, icons, stylesheet } = await library(root);
  const { ActionIcon, AppShell, Badge, Button, Checkbox, Divider, Group, MantineProvider, MultiSelect, NavLink, Pagination, Paper, Select, Table, Text, TextInput } = core;
  const icon = (Icon, size = 16) => h(Icon, { size });
  const navIcons = [icons.IconBrowser, icons.IconSettings, icons.IconSettings, icons.IconInfoCircle];
  const sortable = new Set([2, 3, 5, 6, 7]);
  const widths = { 0: 40, 1: 20, 6: 160, 7: 120, 8: 100 };
  const headCell = (label, i) =>
    h(Table.Th, { key: i, w: widths[i] },
      i === 0 ? h(Checkbox, { "aria-label": "Select rows" })
        : sortable.has(i) ? h(Group, { gap: 4, wrap: "nowrap" }, h("span", null, label), h(icons.IconSelector, { size: 14, color: "gray" }))
          : label);
  const row = ({ index, name, engine, proxy, tags, created, port }, i) =>
    h(Table.Tr, { key: i },
      h(Table.Td, null, h(Checkbox, { "aria-label": "Select row" })),
      h(Table.Td, null, index),
      h(Table.Td, null, name),
      h(Table.Td, null, engine),
      h(Table.Td, null,
        h(Group, { gap: "xs", wrap: "nowrap" },
          h(Text, { size: "sm", style: { flex: 1 }, truncate: true }, proxy),
          h(Button, { size: "compact-xs", miw: 50, color: "blue" }, "检查网络"))),
      h(Table.Td, null,
        h(Group, { gap: 4, justify: "center" }, ...tags.map((tag, t) => h(Badge, { key: t, variant: "light", radius: "xl", tt: "none" }, tag)))),
      h(Table.Td, null, created),
      h(Table.Td, null, h(Badge, { color: "blue", tt: "none" }, port)),
      h(Table.Td, null,
        h(Group, { gap: 4, justify: "center", wrap: "nowrap" },
          h(ActionIcon, { size: "sm", variant: "subtle", color: "blue", "aria-label": "启动" }, icon(icons.IconPlayerPlay)),
          h(ActionIcon, { size: "sm", variant: "subtle", color: "gray", "aria-label": "编辑" }, icon(icons.IconPencil)),
          h(ActionIcon, { size: "sm", variant: "subtle", color: "red", "aria-label": "删除" }, icon(icons.IconTrash)))));
  const markup = renderToStaticMarkup(
    h(MantineProvider, null,
      h(AppShell, { padding: 0, withBorder: false, navbar: { width: 200, breakpoint: 0 } },
        h(AppShell.Navbar, { p: "1rem", style: { height: "auto" } },
          ...NAV_LABELS.map((label, i) => h(NavLink, { key: i, href: "#", label, leftSection: icon(navIcons[i]), active: i === 0 }))),
        h(AppShell.Main, null,
          h("div", { style: { padding: "1rem" } },
            h(Group, { justify: "flex-end", mb: "md" },
              h(Group, { gap: "xs" },
                h(Button, { variant: "light", leftSection: icon(icons.IconFileExport) }, "导出"),
                h(Group, { gap: 0, wrap: "nowrap" },
                  h(Button, { variant: "light", leftSection: icon(icons.IconFileImport) }, "导入"),
                  h(ActionIcon, { variant: "light", size: 36 }, icon(icons.IconCaretDownFilled, 14))),
                h(Button, { variant: "light", leftSection: icon(icons.IconPlus) }, "添加"))),
            h(Paper, { p: "lg", shadow: cardShadow ? "sm" : undefined },
              h(Group, { gap: "sm", mb: "sm", wrap: "nowrap" },
                h(TextInput, { style: { flex: 1 }, placeholder: "搜索名称...", leftSection: icon(icons.IconSearch) }),
                h(MultiSelect, { style: { flex: 1 }, placeholder: "按标签筛选...", leftSection: icon(icons.IconTags), data: ["us", "de"], searchable: true, clearable: true }),
                h(Group, { w: 120, gap: "xs", justify: "flex-end", wrap: "nowrap" },
                  h(ActionIcon, { color: "green", size: "sm" }, icon(icons.IconDeviceFloppy)),
                  h(ActionIcon, { color: "yellow", size: "sm" }, icon(icons.IconHistory)))),
              h(Table, { highlightOnHover: true, verticalSpacing: "xs" },
                h(Table.Thead, null, h(Table.Tr, null, ...HEAD.map(headCell))),
                h(Table.Tbody, null, ...ROWS.map(row))),
              h(Divider, { my: "md" }),
              h(Group, { justify: "space-between" },
                h(Text, { size: "sm", c: "dimmed" }, "显示 1-100 条， 共 10000 条"),
                h(Group, { gap: "xs" },
                  h(Pagination, { total: 100, value: 1, siblings: 1, boundaries: 1, size: "sm" }),
                  h(Select, { w: 100, size: "xs", data: ["100条/页"], value: "100条/页" })))))))),
  );
  const name = cardShadow ? "list-page-controls-shadow.html" : "list-page-controls.html";
  return writePage(dir, name, stylesheet, markup, ' data-mantine-color-scheme="light"');
}
