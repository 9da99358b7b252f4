import { useEffect, useRef, useState } from "react";
import { ActionIcon, Badge, Center, Checkbox, Group, Stack, Table, Text, Tooltip } from "@mantine/core";
import {
  IconChevronDown,
  IconChevronUp,
  IconDatabaseOff,
  IconPencil,
  IconPlayerPlay,
  IconPlayerStop,
  IconSelector,
  IconTrash,
} from "@tabler/icons-react";
import { Link } from "@tanstack/react-router";
import type { BrowserRow } from "../types";
import { INITIAL_SORT, nextSort, splitTags, type SortDirection, type SortKey, type SortState } from "../lib/browser-list";
import { formatCreatedAt } from "../lib/created-at";
import { ProxyCheckCell } from "./proxy-check-cell";

const ENGINE_LABELS: Record<string, string> = { chrome: "Chrome", edge: "Edge", brave: "Brave" };

export interface BrowserTableProps {
  browsers: BrowserRow[];
  onStart: (id: string) => void;
  onStop: (id: string) => void;
  onDelete: (id: string) => void;
  onSelected?: (rows: BrowserRow[]) => void;
  onSort?: (key: SortKey, direction: SortDirection) => void;
  /** Changing this number empties the selection. */
  clearSelectionSignal?: number;
}

function SortHeader({ label, column, sort, onClick }: { label: string; column: SortKey; sort: SortState; onClick: (key: SortKey) => void }) {
  const Indicator = sort.key !== column ? IconSelector : sort.direction === "asc" ? IconChevronUp : IconChevronDown;
  return (
    <Group gap={4} wrap="nowrap" style={{ cursor: "pointer" }} onClick={() => onClick(column)}>
      <span>{label}</span>
      <Indicator size={14} color={sort.key !== column ? "gray" : undefined} data-testid={`sort-${column}`} />
    </Group>
  );
}

export function BrowserTable({ browsers, onStart, onStop, onDelete, onSelected, onSort, clearSelectionSignal }: BrowserTableProps) {
  const [selectedIds, setSelectedIds] = useState<string[]>([]);
  const [sort, setSort] = useState<SortState>(INITIAL_SORT);
  const onSelectedRef = useRef(onSelected);
  onSelectedRef.current = onSelected;
  const lastReported = useRef<BrowserRow[] | null>(null);

  useEffect(() => {
    if (clearSelectionSignal) setSelectedIds([]);
  }, [clearSelectionSignal]);

  // The selection holds only rows of the current page, and reports their current values.
  useEffect(() => {
    const byId = new Map(browsers.map((row) => [row.id, row]));
    const kept = selectedIds.filter((id) => byId.has(id));
    if (kept.length !== selectedIds.length) {
      setSelectedIds(kept);
      return;
    }
    const rows = kept.map((id) => byId.get(id)!);
    const last = lastReported.current;
    if (last && last.length === rows.length && last.every((row, i) => row === rows[i])) return;
    lastReported.current = rows;
    onSelectedRef.current?.(rows);
  }, [browsers, selectedIds]);

  const selected = new Set(selectedIds);
  const allSelected = browsers.length > 0 && browsers.every((row) => selected.has(row.id));
  const someSelected = !allSelected && browsers.some((row) => selected.has(row.id));

  const toggleAll = () => setSelectedIds(allSelected ? [] : browsers.map((row) => row.id));
  const toggleRow = (id: string) =>
    setSelectedIds((current) => (current.includes(id) ? current.filter((x) => x !== id) : [...current, id]));

  const sortBy = (key: SortKey) => {
    const next = nextSort(sort, key);
    setSort(next);
    onSort?.(next.key, next.direction);
  };

  return (
    <Table highlightOnHover verticalSpacing="xs">
      <Table.Thead>
        <Table.Tr>
          <Table.Th w={40}>
            <Checkbox aria-label="Select rows" checked={allSelected} indeterminate={someSelected} onChange={toggleAll} />
          </Table.Th>
          <Table.Th w={20}>#</Table.Th>
          <Table.Th>
            <SortHeader label="名称" column="name" sort={sort} onClick={sortBy} />
          </Table.Th>
          <Table.Th>
            <SortHeader label="内核" column="engine" sort={sort} onClick={sortBy} />
          </Table.Th>
          <Table.Th>代理</Table.Th>
          <Table.Th>
            <SortHeader label="标签" column="tag" sort={sort} onClick={sortBy} />
          </Table.Th>
          <Table.Th w={160}>
            <SortHeader label="创建时间" column="created_at" sort={sort} onClick={sortBy} />
          </Table.Th>
          <Table.Th w={120}>
            <SortHeader label="调试端口" column="debugPort" sort={sort} onClick={sortBy} />
          </Table.Th>
          <Table.Th w={100}>操作</Table.Th>
        </Table.Tr>
      </Table.Thead>
      <Table.Tbody>
        {browsers.length === 0 ? (
          <Table.Tr>
            <Table.Td colSpan={9}>
              <Center py="xl">
                <Stack align="center" gap="xs">
                  <IconDatabaseOff size={48} color="gray" />
                  <Text c="dimmed">暂无数据</Text>
                </Stack>
              </Center>
            </Table.Td>
          </Table.Tr>
        ) : (
          browsers.map((row, index) => (
            <Table.Tr
              key={row.id}
              data-testid="browser-row"
              bg={selected.has(row.id) ? "var(--mantine-color-blue-light)" : undefined}
            >
              <Table.Td>
                <Checkbox aria-label="Select row" checked={selected.has(row.id)} onChange={() => toggleRow(row.id)} />
              </Table.Td>
              <Table.Td>{index + 1}</Table.Td>
              <Table.Td>{row.name}</Table.Td>
              <Table.Td>{ENGINE_LABELS[row.engine] ?? row.engine}</Table.Td>
              <Table.Td>
                <ProxyCheckCell browser={row} />
              </Table.Td>
              <Table.Td>
                {row.tag ? (
                  <Group gap={4} justify="center">
                    {splitTags(row.tag).map((tag, i) => (
                      <Badge key={i} variant="light" radius="xl" tt="none" data-testid="tag-pill">
                        {tag}
                      </Badge>
                    ))}
                  </Group>
                ) : null}
              </Table.Td>
              <Table.Td>{formatCreatedAt(row.created_at)}</Table.Td>
              <Table.Td>{row.browser_debug_port ? <Badge color="blue">{row.browser_debug_port}</Badge> : null}</Table.Td>
              <Table.Td>
                <Group gap={4} justify="center" wrap="nowrap">
                  {row.isRunning ? (
                    <Tooltip label="关闭">
                      <ActionIcon size="sm" variant="subtle" color="red" aria-label="关闭" onClick={() => onStop(row.id)}>
                        <IconPlayerStop size={16} />
                      </ActionIcon>
                    </Tooltip>
                  ) : (
                    <Tooltip label="启动">
                      <ActionIcon size="sm" variant="subtle" color="blue" aria-label="启动" onClick={() => onStart(row.id)}>
                        <IconPlayerPlay size={16} />
                      </ActionIcon>
                    </Tooltip>
                  )}
                  <Tooltip label="编辑">
                    <Link to="/browsers/$id/edit" params={{ id: row.id }} aria-label="编辑" style={{ display: "inline-flex" }}>
                      <ActionIcon component="span" size="sm" variant="subtle" color="gray">
                        <IconPencil size={16} />
                      </ActionIcon>
                    </Link>
                  </Tooltip>
                  <Tooltip label="删除">
                    <ActionIcon size="sm" variant="subtle" color="red" aria-label="删除" onClick={() => onDelete(row.id)}>
                      <IconTrash size={16} />
                    </ActionIcon>
                  </Tooltip>
                </Group>
              </Table.Td>
            </Table.Tr>
          ))
        )}
      </Table.Tbody>
    </Table>
  );
}
