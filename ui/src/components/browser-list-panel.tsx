import { memo, useCallback, useDeferredValue, useEffect, useMemo, useRef, useState } from "react";
import { ActionIcon, Group, LoadingOverlay, MultiSelect, TextInput, Tooltip } from "@mantine/core";
import { IconDeviceFloppy, IconHistory, IconSearch, IconTags } from "@tabler/icons-react";
import type { BrowserRow } from "../types";
import { INITIAL_SORT, collectTagOptions, filterAndSort, presort, type SortDirection, type SortKey, type SortState } from "../lib/browser-list";
import { DEFAULT_PAGE_SIZE, PAGE_SIZE_OPTIONS, pageAfterSizeChange, pageCount, pageSlice, readStoredPositive } from "../lib/paging";
import { BrowserTable } from "./browser-table";
import { BrowserPagination } from "./browser-pagination";
import { BrowserSearchHistory, type BrowserSearchHistoryHandle } from "./browser-search-history";

export const BROWSER_TAGS_KEY = "browserTags";
const PAGE_SIZE_KEY = "defaultPageSize";
const CURRENT_PAGE_KEY = "currentPage";

export interface BrowserListPanelProps {
  data?: BrowserRow[];
  loading?: boolean;
  onStart: (id: string) => void;
  onStop: (id: string) => void;
  onDelete: (id: string) => void;
  onSelected?: (rows: BrowserRow[]) => void;
  /** Changing this number empties the table's selection. */
  clearSelectionSignal?: number;
}

const EMPTY: BrowserRow[] = [];

// The parts of the panel that do not show the search text are memoised, so a keystroke renders
// only the field at once; the table's rows and the footer follow in the deferred render.
const SearchField = memo(function SearchField({ value, onChange }: { value: string; onChange: (text: string) => void }) {
  return (
    <TextInput
      style={{ flex: 1 }}
      placeholder="搜索名称..."
      leftSection={<IconSearch size={16} />}
      value={value}
      onChange={(event) => onChange(event.currentTarget.value)}
    />
  );
});

const TagFilter = memo(function TagFilter({ data, value, onChange }: { data: string[]; value: string[]; onChange: (tags: string[]) => void }) {
  return (
    <MultiSelect
      style={{ flex: 1 }}
      placeholder="按标签筛选..."
      leftSection={<IconTags size={16} />}
      data={data}
      value={value}
      onChange={onChange}
      searchable
      clearable
    />
  );
});

const SearchActions = memo(function SearchActions({ onSave, onOpenHistory }: { onSave: () => void; onOpenHistory: () => void }) {
  return (
    <Group w={120} gap="xs" justify="flex-end" wrap="nowrap">
      <Tooltip label="保存快捷搜索条件">
        <ActionIcon color="green" size="sm" aria-label="保存快捷搜索条件" onClick={onSave}>
          <IconDeviceFloppy size={16} />
        </ActionIcon>
      </Tooltip>
      <Tooltip label="打开快捷搜索条件列表">
        <ActionIcon color="yellow" size="sm" aria-label="打开快捷搜索条件列表" onClick={onOpenHistory}>
          <IconHistory size={16} />
        </ActionIcon>
      </Tooltip>
    </Group>
  );
});

const Overlay = memo(function Overlay({ visible }: { visible: boolean }) {
  return <LoadingOverlay visible={visible} overlayProps={{ blur: 1 }} />;
});

export function BrowserListPanel({ data = EMPTY, loading = false, onStart, onStop, onDelete, onSelected, clearSelectionSignal }: BrowserListPanelProps) {
  const [searchText, setSearchText] = useState("");
  const [filterTags, setFilterTags] = useState<string[]>([]);
  const [tagOptions, setTagOptions] = useState<string[]>([]);
  const [sort, setSort] = useState<SortState>(INITIAL_SORT);
  const [pageSize, setPageSize] = useState(
    () => readStoredPositive(localStorage.getItem(PAGE_SIZE_KEY), PAGE_SIZE_OPTIONS) ?? DEFAULT_PAGE_SIZE,
  );
  const [currentPage, setCurrentPage] = useState(() => readStoredPositive(localStorage.getItem(CURRENT_PAGE_KEY)) ?? 1);
  const [historyOpened, setHistoryOpened] = useState(false);
  const history = useRef<BrowserSearchHistoryHandle>(null);
  // The search as last rendered, for the save button, whose callback stays the same across keys.
  const search = useRef({ searchText, filterTags });
  search.current = { searchText, filterTags };

  // The list follows the search one render behind the fields: a typed key shows at once, and the
  // filtering and the table's new rows come in a render of their own, which the next key can cut short.
  const listedSearchText = useDeferredValue(searchText);
  const listedFilterTags = useDeferredValue(filterTags);
  // Sorted once per list and sort, so a key only filters.
  const presorted = useMemo(() => presort(data, sort), [data, sort]);
  const filtered = useMemo(
    () => filterAndSort(data, listedSearchText, listedFilterTags, sort, presorted),
    [data, listedSearchText, listedFilterTags, sort, presorted],
  );
  const pages = pageCount(filtered.length, pageSize);
  const pageRows = useMemo(() => pageSlice(filtered, currentPage, pageSize), [filtered, currentPage, pageSize]);

  useEffect(() => {
    if (data.length === 0) {
      setTagOptions([]);
      return;
    }
    const options = collectTagOptions(data);
    localStorage.setItem(BROWSER_TAGS_KEY, JSON.stringify(options));
    setTagOptions((current) =>
      current.length === options.length && current.every((tag, i) => tag === options[i]) ? current : options,
    );
  }, [data]);

  // A page beyond the end (a shorter list, a stored page) is pulled back to the last page.
  useEffect(() => {
    if (filtered.length > 0 && currentPage > pages) {
      setCurrentPage(pages);
      localStorage.setItem(CURRENT_PAGE_KEY, String(pages));
    }
  }, [filtered.length, currentPage, pages]);

  // The user's own changes of the search go back to page 1 without storing it.
  const changeSearch = useCallback((text: string) => {
    setSearchText(text);
    setCurrentPage(1);
  }, []);
  const changeTags = useCallback((tags: string[]) => {
    setFilterTags(tags);
    setCurrentPage(1);
  }, []);
  const changeSort = useCallback((key: SortKey, direction: SortDirection) => {
    setSort({ key, direction });
    setCurrentPage(1);
  }, []);
  const applySearch = useCallback((text: string, tags: string[]) => {
    setSearchText(text);
    setFilterTags(tags);
    setCurrentPage(1);
  }, []);

  const changePage = useCallback((page: number) => {
    setCurrentPage(page);
    localStorage.setItem(CURRENT_PAGE_KEY, String(page));
  }, []);
  const changePageSize = useCallback(
    (size: number) => {
      const page = pageAfterSizeChange(currentPage, pageSize, size);
      setPageSize(size);
      setCurrentPage(page);
      localStorage.setItem(PAGE_SIZE_KEY, String(size));
      localStorage.setItem(CURRENT_PAGE_KEY, String(page));
    },
    [currentPage, pageSize],
  );

  const saveSearch = useCallback(() => history.current?.saveSearch(search.current.searchText, search.current.filterTags), []);
  const openHistory = useCallback(() => setHistoryOpened(true), []);
  const closeHistory = useCallback(() => setHistoryOpened(false), []);

  // Applied saved searches may name tags that no row carries any more; the select still shows them,
  // so they can always be seen and removed.
  const tagData = useMemo(() => {
    const known = new Set(tagOptions);
    return filterTags.every((tag) => known.has(tag)) ? tagOptions : [...new Set([...tagOptions, ...filterTags])];
  }, [tagOptions, filterTags]);

  return (
    <div style={{ position: "relative" }}>
      <Overlay visible={loading} />
      <Group gap="sm" mb="sm" wrap="nowrap">
        <SearchField value={searchText} onChange={changeSearch} />
        {(tagOptions.length > 0 || filterTags.length > 0) && <TagFilter data={tagData} value={filterTags} onChange={changeTags} />}
        <SearchActions onSave={saveSearch} onOpenHistory={openHistory} />
      </Group>
      <BrowserTable
        browsers={pageRows}
        onStart={onStart}
        onStop={onStop}
        onDelete={onDelete}
        onSelected={onSelected}
        onSort={changeSort}
        clearSelectionSignal={clearSelectionSignal}
      />
      {filtered.length > 0 && (
        <BrowserPagination
          currentPage={currentPage}
          pageSize={pageSize}
          totalItems={filtered.length}
          onPageChange={changePage}
          onPageSizeChange={changePageSize}
        />
      )}
      <BrowserSearchHistory ref={history} opened={historyOpened} onClose={closeHistory} onApplySearch={applySearch} />
    </div>
  );
}
