import type { ReactElement } from "react";
import { render } from "@testing-library/react";
import { Badge, Group, MantineProvider, Table, Text } from "@mantine/core";
import { ACTION_BUTTONS, BlueBadge, CellGroup, FillingText, PROXY_LINE, RowTr, TAG_PILLS, TagPill, Td } from "./row-markup";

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
];

describe("the rows' plain markup", () => {
  it.each(cases)("is what the library gives: %s", (_, ours, library, asRow) => {
    const [mine, theirs] = [rendered(ours, asRow), rendered(library, asRow)];
    expect(mine.isEqualNode(theirs), `${mine.outerHTML}\n${theirs.outerHTML}`).toBe(true);
  });
});
