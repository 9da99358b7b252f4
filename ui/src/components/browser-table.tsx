import { memo, startTransition, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type MouseEvent } from "react";
import { Center, Checkbox, Group, Stack, Table, Text } from "@mantine/core";
import {
  IconChevronDown,
  IconChevronUp,
  IconDatabaseOff,
  IconSelector,
} from "@tabler/icons-react";
import { useNavigate } from "@tanstack/react-router";
import type { BrowserRow } from "../types";
import { INITIAL_SORT, nextSort, splitTags, type SortDirection, type SortKey, type SortState } from "../lib/browser-list";
import { formatCreatedAt } from "../lib/created-at";
import { ProxyCheckCell, ProxyChecksContext } from "./proxy-check-cell";
import { ProxyChecks } from "../lib/proxy-checks";
import { HoverTooltip } from "./hover-tooltip";
import { ACTION_BUTTONS, BlueBadge, CellGroup, RowCheckbox, RowIcon, RowIconSpan, RowTr, TAG_PILLS, TagPill, Td } from "./row-markup";

/** A row holds at least its check box between the cells' paddings: none is lower than this. */
export const ROW_MIN_HEIGHT = 40;

/** How many leading places of the table can show in the window at most: the table starts below
 * the page's top and no row is lower than `ROW_MIN_HEIGHT`. */
export const placesReachingWindowBottom = () => Math.ceil((window.scrollY + window.innerHeight) / ROW_MIN_HEIGHT);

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

const SortHeader = memo(function SortHeader({ label, column, sort, onClick }: { label: string; column: SortKey; sort: SortState; onClick: (key: SortKey) => void }) {
  const Indicator = sort.key !== column ? IconSelector : sort.direction === "asc" ? IconChevronUp : IconChevronDown;
  return (
    <Group gap={4} wrap="nowrap" style={{ cursor: "pointer" }} onClick={() => onClick(column)}>
      <span>{label}</span>
      <Indicator size={14} color={sort.key !== column ? "gray" : undefined} data-testid={`sort-${column}`} />
    </Group>
  );
});

interface HeadProps {
  allSelected: boolean;
  someSelected: boolean;
  sort: SortState;
  onToggleAll: () => void;
  onSort: (key: SortKey) => void;
}

const TableHead = memo(function TableHead({ allSelected, someSelected, sort, onToggleAll, onSort }: HeadProps) {
  return (
    <Table.Thead>
      <Table.Tr>
        <Table.Th w={40}>
          <Checkbox aria-label="Select rows" checked={allSelected} indeterminate={someSelected} onChange={onToggleAll} />
        </Table.Th>
        <Table.Th w={20}>#</Table.Th>
        <Table.Th>
          <SortHeader label="名称" column="name" sort={sort} onClick={onSort} />
        </Table.Th>
        <Table.Th>
          <SortHeader label="内核" column="engine" sort={sort} onClick={onSort} />
        </Table.Th>
        <Table.Th>代理</Table.Th>
        <Table.Th>
          <SortHeader label="标签" column="tag" sort={sort} onClick={onSort} />
        </Table.Th>
        <Table.Th w={160}>
          <SortHeader label="创建时间" column="created_at" sort={sort} onClick={onSort} />
        </Table.Th>
        <Table.Th w={120}>
          <SortHeader label="调试端口" column="debugPort" sort={sort} onClick={onSort} />
        </Table.Th>
        <Table.Th w={100}>操作</Table.Th>
      </Table.Tr>
    </Table.Thead>
  );
});

const EmptyRow = memo(function EmptyRow() {
  return (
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
  );
});

interface RowProps {
  /** null: the place is hidden, with the record it showed last. */
  row: BrowserRow | null;
  index: number;
  selected: boolean;
  onToggle: (id: string) => void;
  onStart: (id: string) => void;
  onStop: (id: string) => void;
  onEdit: (id: string) => void;
  onDelete: (id: string) => void;
}

// The cells below take only what they show and callbacks that stay the same, so when a search
// puts another record at a place of the page, only the cells whose content differs render again.
const SelectCell = memo(function SelectCell({ selected, onToggle }: { selected: boolean; onToggle: () => void }) {
  return (
    <Td>
      <RowCheckbox label="Select row" checked={selected} onChange={onToggle} />
    </Td>
  );
});

const TextCell = memo(function TextCell({ text }: { text: string | number }) {
  return <Td>{text}</Td>;
});

const TagCell = memo(function TagCell({ tag }: { tag: string | null }) {
  return (
    <Td>
      {tag ? (
        <CellGroup layout={TAG_PILLS}>
          {splitTags(tag).map((piece, i) => (
            <TagPill key={i}>{piece}</TagPill>
          ))}
        </CellGroup>
      ) : null}
    </Td>
  );
});

const DebugPortCell = memo(function DebugPortCell({ port }: { port: string | null }) {
  return <Td>{port ? <BlueBadge>{port}</BlueBadge> : null}</Td>;
});

// The row's buttons name their tooltips for the table's one shared tooltip.
const RunAction = memo(function RunAction({ isRunning, onStart, onStop }: { isRunning: boolean; onStart: () => void; onStop: () => void }) {
  return isRunning ? (
    <RowIcon color="red" glyph="stop" label="关闭" onClick={onStop} />
  ) : (
    <RowIcon color="blue" glyph="play" label="启动" onClick={onStart} />
  );
});

// Made once: a row showing another record renders the link again, not the icon inside it.
const EDIT_ICON = <RowIconSpan color="gray" glyph="pencil" />;

// A click the page handles itself, as the router's links do: others (a modified or middle click) stay
// with the web view.
const plainClick = (event: MouseEvent) =>
  !event.defaultPrevented && event.button === 0 && !(event.metaKey || event.altKey || event.ctrlKey || event.shiftKey);

// A plain link that the router follows on a click: the router's own link component works out its
// address and state at every render, which is most of a row's cost when a search changes the rows.
const EditAction = memo(function EditAction({ id, onOpen }: { id: string; onOpen: () => void }) {
  const open = (event: MouseEvent) => {
    if (!plainClick(event)) return;
    event.preventDefault();
    onOpen();
  };
  return (
    <a href={`/browsers/${encodeURIComponent(id)}/edit`} aria-label="编辑" data-tooltip="编辑" className="row-edit-link" onClick={open}>
      {EDIT_ICON}
    </a>
  );
});

const DeleteAction = memo(function DeleteAction({ onDelete }: { onDelete: () => void }) {
  return (
    <RowIcon color="red" glyph="trash" label="删除" onClick={onDelete} />
  );
});

interface ActionsProps {
  id: string;
  isRunning: boolean;
  onStart: () => void;
  onStop: () => void;
  onEdit: () => void;
  onDelete: () => void;
}

const ActionsCell = memo(function ActionsCell({ id, isRunning, onStart, onStop, onEdit, onDelete }: ActionsProps) {
  return (
    <Td>
      <CellGroup layout={ACTION_BUTTONS}>
        <RunAction isRunning={isRunning} onStart={onStart} onStop={onStop} />
        <EditAction id={id} onOpen={onEdit} />
        <DeleteAction onDelete={onDelete} />
      </CellGroup>
    </Td>
  );
});

// The proxy cell shows, and checks, only the record's proxy: other changes of the record leave it be.
const ProxyCell = memo(
  function ProxyCell({ row }: { row: BrowserRow }) {
    return (
      <Td>
        <ProxyCheckCell browser={row} />
      </Td>
    );
  },
  ({ row: a }, { row: b }) => a.id === b.id && a.protocol === b.protocol && a.host === b.host && a.port === b.port,
);

// Rows are keyed by their place on the page, so another record there updates the row instead of
// building it anew; the proxy cell shows that record's check, and the row's callbacks act on the
// record it shows. A place the page does not fill keeps its last record, hidden, so that only its
// visibility changes.
const BrowserTableRow = memo(function BrowserTableRow({ row: given, index, selected, onToggle, onStart, onStop, onEdit, onDelete }: RowProps) {
  const last = useRef(given!);
  if (given) last.current = given;
  const row = last.current;
  const id = useRef(row.id);
  id.current = row.id;
  const toggle = useCallback(() => onToggle(id.current), [onToggle]);
  const start = useCallback(() => onStart(id.current), [onStart]);
  const stop = useCallback(() => onStop(id.current), [onStop]);
  const edit = useCallback(() => onEdit(id.current), [onEdit]);
  const remove = useCallback(() => onDelete(id.current), [onDelete]);
  return (
    <RowTr selected={selected} hidden={given === null}>
      <SelectCell selected={selected} onToggle={toggle} />
      <TextCell text={index + 1} />
      <TextCell text={row.name} />
      <TextCell text={Object.hasOwn(ENGINE_LABELS, row.engine) ? ENGINE_LABELS[row.engine] : row.engine} />
      <ProxyCell row={row} />
      <TagCell tag={row.tag} />
      <TextCell text={formatCreatedAt(row.created_at)} />
      <DebugPortCell port={row.browser_debug_port} />
      <ActionsCell id={row.id} isRunning={row.isRunning} onStart={start} onStop={stop} onEdit={edit} onDelete={remove} />
    </RowTr>
  );
});

export const BrowserTable = memo(function BrowserTable({ browsers, onStart, onStop, onDelete, onSelected, onSort, clearSelectionSignal }: BrowserTableProps) {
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

  const selected = useMemo(() => new Set(selectedIds), [selectedIds]);
  const allSelected = browsers.length > 0 && browsers.every((row) => selected.has(row.id));
  const someSelected = !allSelected && browsers.some((row) => selected.has(row.id));

  // The header's callbacks stay the same across renders and read what was rendered last.
  const rendered = useRef({ browsers, allSelected, sort, onSort });
  rendered.current = { browsers, allSelected, sort, onSort };

  const toggleAll = useCallback(() => {
    const { allSelected, browsers } = rendered.current;
    setSelectedIds(allSelected ? [] : browsers.map((row) => row.id));
  }, []);
  const toggleRow = useCallback(
    (id: string) => setSelectedIds((current) => (current.includes(id) ? current.filter((x) => x !== id) : [...current, id])),
    [],
  );

  const sortBy = useCallback((key: SortKey) => {
    const next = nextSort(rendered.current.sort, key);
    setSort(next);
    rendered.current.onSort?.(next.key, next.direction);
  }, []);

  const navigate = useNavigate();
  const openEdit = useCallback((id: string) => void navigate({ to: "/browsers/$id/edit", params: { id } }), [navigate]);

  const table = useRef<HTMLTableElement>(null);
  // A search or another page gives every place another record, or shows rows again, which the
  // engine styles and lays out anew: the places that can be in the window take theirs at once, the
  // others a frame later. Only while the new rows fill the window, so that nothing below moves up
  // into it in between. Every place the page has filled stays mounted: rows that come back update
  // the places' content instead of building the library's controls anew, which cost many times
  // as much. Both counted from committed renders, as a render may be dropped.
  const committed = useRef<(BrowserRow | null)[]>([]);
  const [wholeFor, setWholeFor] = useState<BrowserRow[] | null>(null);
  const atOnce = wholeFor === browsers ? browsers.length : placesReachingWindowBottom();
  const split = browsers.length > atOnce;
  const placed = Array.from({ length: Math.max(committed.current.length, split ? atOnce : browsers.length) }, (_, index) =>
    split && index >= atOnce ? (committed.current[index] ?? null) : (browsers[index] ?? null),
  );
  const later = split && (placed.length < browsers.length || placed.some((row, index) => row !== (browsers[index] ?? null)));
  useLayoutEffect(() => {
    committed.current = placed;
  });
  useEffect(() => {
    if (!later) return;
    let timer = 0;
    // After the frame that shows the window's rows.
    const frame = requestAnimationFrame(() => {
      timer = window.setTimeout(() => startTransition(() => setWholeFor(browsers)));
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [later, browsers]);
  // The proxy checks outlive the rows: they follow their records through sorting, filtering and paging.
  const [checks] = useState(() => new ProxyChecks());

  return (
    <ProxyChecksContext value={checks}>
      <Table ref={table} highlightOnHover verticalSpacing="xs">
        <TableHead allSelected={allSelected} someSelected={someSelected} sort={sort} onToggleAll={toggleAll} onSort={sortBy} />
        <Table.Tbody>
          {browsers.length === 0 && <EmptyRow />}
          {placed.map((row, index) => {
            return (
              <BrowserTableRow
                key={index}
                row={row}
                index={index}
                selected={row !== null && selected.has(row.id)}
                onToggle={toggleRow}
                onStart={onStart}
                onStop={onStop}
                onEdit={openEdit}
                onDelete={onDelete}
              />
            );
          })}
        </Table.Tbody>
      </Table>
      <HoverTooltip container={table} />
    </ProxyChecksContext>
  );
});
