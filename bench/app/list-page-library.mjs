// The cut-down page of the list-page benchmark: the bare window's 100-row table as the web stack
// draws it in the application's layout (Mantine's AppShell with its fixed 200-pixel navbar of four
// links, and the Table in a Paper under a TextInput, with the library's stylesheet), rendered to
// static markup here, so that scrolling it costs what the library's layout, table and styles cost
// and nothing of the application. No script runs on the page.
import { writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

export async function writeLibraryTablePage(root, dir) {
  const fromUi = createRequire(join(root, "ui/package.json"));
  const load = (name) => import(pathToFileURL(fromUi.resolve(name)).href);
  const { createElement: h } = await load("react");
  const { renderToStaticMarkup } = await load("react-dom/server");
  const { AppShell, MantineProvider, NavLink, Paper, Table, TextInput } = await load("@mantine/core");

  // The same texts as the bare window's first 100 rows (list-page.html).
  const head = ["", "#", "名称", "内核", "代理", "标签", "创建时间", "调试端口", "操作"];
  const rows = Array.from({ length: 100 }, (_, i) => [
    "", String(i + 1), `实例 ${i}`, "Chrome", `socks5://127.0.0.1:${1000 + i}`,
    `${["us", "de", "jp", "cn"][i % 4]},group${i % 10}`, "2025/1/2 11:04:05", String(9000 + i), "启动 编辑 删除",
  ]);
  const cells = (Cell, texts) => texts.map((text, i) => h(Cell, { key: i }, text));
  const markup = renderToStaticMarkup(
    h(MantineProvider, null,
      h(AppShell, { padding: 0, withBorder: false, navbar: { width: 200, breakpoint: 0 } },
        h(AppShell.Navbar, { p: "1rem" },
          ...["浏览器", "扩展管理", "设置", "关于"].map((label, i) => h(NavLink, { key: i, href: "#", label, active: i === 0 }))),
        h(AppShell.Main, null,
          h(Paper, { p: "lg", m: "md" },
            h(TextInput, { placeholder: "搜索名称...", mb: "sm" }),
            h(Table, { highlightOnHover: true, verticalSpacing: "xs" },
              h(Table.Thead, null, h(Table.Tr, null, ...cells(Table.Th, head))),
              h(Table.Tbody, null, ...rows.map((texts, i) => h(Table.Tr, { key: i }, ...cells(Table.Td, texts))))))))),
  );
  const stylesheet = pathToFileURL(fromUi.resolve("@mantine/core/styles.css")).href;
  const file = join(dir, "list-page-library.html");
  writeFileSync(file, `<!doctype html>\n<html lang="zh">\n<head>\n<meta charset="utf-8">\n<title>cut-down</title>\n` +
    `<link rel="stylesheet" href="${stylesheet}">\n</head>\n<body>\n${markup}\n</body>\n</html>\n`);
  return pathToFileURL(file).href;
}
