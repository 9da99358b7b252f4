import type { ReactElement } from "react";
import { render } from "@testing-library/react";
import { ActionIcon, Badge, Button, Checkbox, Group, Loader, MantineProvider, Table, Text } from "@mantine/core";
import { IconPencil, IconPlayerPlay, IconPlayerStop, IconTrash } from "@tabler/icons-react";
import { readFileSync } from "node:fs";
import {
  ACTION_BUTTONS, BlueBadge, CellGroup, FillingText, PROXY_LINE, RowButton, RowCheckbox, RowIcon, RowIconSpan, RowTr, TAG_PILLS, TagPill, Td,
} from "./row-markup";

const stylesheet = readFileSync(`${import.meta.dirname}/../index.css`, "utf8");
// The declarations of the stylesheet's rules for one plain class each, by class.
const classRules = new Map(
  [...stylesheet.matchAll(/^\s*\.([\w-]+)\s*\{([^}]*)\}/gm)].map(([, name, body]) => [name, body.trim().replace(/\s+/g, " ")]),
);

// An element's inline style as a sorted list of declarations, so that order does not count.
const normalStyle = (text: string) => text.split(";").map((d) => d.trim().replace(/\s*:\s*/, ": ")).filter(Boolean).sort().join("; ");

// Our markup with the rules of its classes put back inline, as the library writes them; ids,
// which the library makes up per render and nothing refers to, left out on both sides.
function asInline(root: Element, expand: boolean) {
  for (const element of [root, ...root.querySelectorAll("*")]) {
    element.removeAttribute("id");
    let style = element.getAttribute("style") ?? "";
    const classes = element.getAttribute("class");
    if (expand && classes !== null) {
      // Token by token: the library repeats some class names.
      const kept = classes.split(" ").filter((name) => {
        // Classes the library's side names too: the button's layer and the icon drawn on its icon span.
        const rule = name === "row-control" || name.startsWith("row-glyph") ? undefined : classRules.get(name);
        if (rule !== undefined) style += `;${rule}`;
        return rule === undefined;
      });
      element.setAttribute("class", kept.join(" "));
    }
    if (style) element.setAttribute("style", normalStyle(style));
  }
  return root;
}

// Each piece inside a body row of the list's table, as the page renders it.
function rendered(piece: ReactElement, asRow = false) {
  const { container } = render(
    <MantineProvider>
      <Table highlightOnHover verticalSpacing="xs">
        <Table.Tbody>{asRow ? piece : <Table.Tr><Table.Td>{piece}</Table.Td></Table.Tr>}</Table.Tbody>
      </Table>
    </MantineProvider>,
  );
  const row = container.querySelector("tbody")!.firstElementChild!;
  return asRow ? row : row.firstElementChild!.firstElementChild!;
}

const noop = () => {};
const text = "socks5://10.0.0.1:1080";
const cases: [string, ReactElement, ReactElement, boolean?][] = [
  ["row", <RowTr selected={false}><Td>1</Td></RowTr>, <Table.Tr data-testid="browser-row"><Table.Td>1</Table.Td></Table.Tr>, true],
  ["selected row", <RowTr selected><Td /></RowTr>, <Table.Tr data-testid="browser-row" bg="var(--mantine-color-blue-light)"><Table.Td /></Table.Tr>, true],
  ["proxy line", <CellGroup layout={PROXY_LINE}>{text}</CellGroup>, <Group gap="xs" wrap="nowrap">{text}</Group>],
  ["tag pills", <CellGroup layout={TAG_PILLS}>x</CellGroup>, <Group gap={4} justify="center">x</Group>],
  ["action buttons", <CellGroup layout={ACTION_BUTTONS}>x</CellGroup>, <Group gap={4} justify="center" wrap="nowrap">x</Group>],
  ["proxy address", <FillingText>{text}</FillingText>, <Text size="sm" style={{ flex: 1 }} truncate>{text}</Text>],
  ["tag pill", <TagPill>海外</TagPill>, <Badge className="row-control" variant="light" radius="xl" tt="none" data-testid="tag-pill">海外</Badge>],
  ["debug port", <BlueBadge>9222</BlueBadge>, <Badge className="row-control" color="blue" tt="none">9222</Badge>],
  ...(["blue", "red"] as const).map((color): [string, ReactElement, ReactElement] => [
    `${color} icon button`,
    <RowIcon color={color} glyph="trash" label="删除" onClick={noop} />,
    <ActionIcon className="row-control" classNames={{ icon: "row-glyph row-glyph-trash" }} size="sm" variant="subtle" color={color} aria-label="删除" data-tooltip="删除" onClick={noop} />,
  ]),
  [
    "icon in a link",
    <RowIconSpan color="gray" glyph="pencil" />,
    <ActionIcon className="row-control" classNames={{ icon: "row-glyph row-glyph-pencil" }} component="span" size="sm" variant="subtle" color="gray" />,
  ],
  ...(["blue", "green", "red"] as const).map((color): [string, ReactElement, ReactElement] => [
    `${color} check button`,
    <RowButton color={color} disabled={false} tooltip="连接成功" onClick={noop}>成功</RowButton>,
    <Button className="row-control" size="compact-xs" miw={50} color={color} data-tooltip="连接成功" onClick={noop}>成功</Button>,
  ]),
  [
    "check button while checking",
    <RowButton color="blue" disabled tooltip="测试中..." onClick={noop}><Loader size="xs" /></RowButton>,
    <Button className="row-control" size="compact-xs" miw={50} color="blue" disabled data-tooltip="测试中..." onClick={noop}><Loader size="xs" /></Button>,
  ],
  ...[false, true].map((checked): [string, ReactElement, ReactElement] => [
    `${checked ? "checked" : "empty"} check box`,
    <RowCheckbox label="Select row" checked={checked} onChange={noop} />,
    <Checkbox aria-label="Select row" checked={checked} onChange={noop} />,
  ]),
];

describe("the rows' plain markup", () => {
  it.each(cases)("is what the library gives: %s", (_, ours, library, asRow) => {
    const [mine, theirs] = [asInline(rendered(ours, asRow), true), asInline(rendered(library, asRow), false)];
    expect(mine.isEqualNode(theirs), `${mine.outerHTML}\n${theirs.outerHTML}`).toBe(true);
  });

  it("sets every variable of its classes", () => {
    // A class named in the markup without a rule would leave the library's defaults in place.
    for (const name of ["row-checkbox", "row-proxy-line", "row-tag-pills", "row-action-buttons", "row-filling-text", "row-tag-pill",
      "row-blue-badge", "row-icon", "row-icon-blue", "row-icon-red", "row-icon-gray", "row-check", "row-check-blue", "row-check-green",
      "row-check-red", "row-edit-link", "row-glyph"]) {
      expect(classRules.get(name), name).toBeTruthy();
    }
  });

  it.each([
    ["play", IconPlayerPlay],
    ["stop", IconPlayerStop],
    ["pencil", IconPencil],
    ["trash", IconTrash],
  ] as const)("draws the icon set's own %s icon", (glyph, Icon) => {
    const shapes = (svg: string) => [...svg.matchAll(/\bd=['"]([^'"]+)['"]/g)].map(([, d]) => d);
    const mask = decodeURIComponent(classRules.get(`row-glyph-${glyph}`)?.match(/url\("data:image\/svg\+xml,(.*)"\)/)?.[1] ?? "");
    const icon = render(<Icon size={16} />).container.innerHTML;
    expect(shapes(mask)).toEqual(shapes(icon));
    expect(shapes(mask).length).toBeGreaterThan(0);
    // The same outline: stroke width, caps and joins on the same 24-unit grid.
    for (const attribute of [/viewBox="0 0 24 24"/, /stroke-width="2"/, /stroke-linecap="round"/, /stroke-linejoin="round"/]) {
      expect(icon).toMatch(attribute);
      expect(mask.replaceAll("'", '"')).toMatch(attribute);
    }
  });
});
