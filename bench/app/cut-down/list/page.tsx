// The library's controls of the list page with no records, mounted as the page mounts them, with
// none of the application's own logic: no data loading, no filtering, no native calls. The toolbar
// is the application's own, which is markup only; the rest is written out here, as the panel it
// stands for carries the list's logic. Closed menus, tooltips and modals are mounted as the page has
// them; what only an interaction opens is not.
import { useRef } from "react";
import {
  ActionIcon,
  Center,
  Checkbox,
  Group,
  LoadingOverlay,
  Modal,
  Paper,
  Stack,
  Table,
  Text,
  TextInput,
  Tooltip,
} from "@mantine/core";
import {
  IconChevronDown,
  IconDatabaseOff,
  IconDeviceFloppy,
  IconHistory,
  IconSearch,
  IconSelector,
} from "@tabler/icons-react";
import { BrowsersToolbar } from "@interface/components/browsers-toolbar";

const nothing = () => {};

// The search field and the saved-search buttons; the tag filter shows only once records carry tags.
function SearchBar() {
  return (
    <Group gap="sm" mb="sm" wrap="nowrap">
      <TextInput style={{ flex: 1 }} placeholder="搜索名称..." leftSection={<IconSearch size={16} />} value="" onChange={nothing} />
      <Group w={120} gap="xs" justify="flex-end" wrap="nowrap">
        <Tooltip label="保存快捷搜索条件">
          <ActionIcon color="green" size="sm" aria-label="保存快捷搜索条件" onClick={nothing}>
            <IconDeviceFloppy size={16} />
          </ActionIcon>
        </Tooltip>
        <Tooltip label="打开快捷搜索条件列表">
          <ActionIcon color="yellow" size="sm" aria-label="打开快捷搜索条件列表" onClick={nothing}>
            <IconHistory size={16} />
          </ActionIcon>
        </Tooltip>
      </Group>
    </Group>
  );
}

// The list starts sorted by creation time, newest first.
function SortHeader({ label, sorted = false }: { label: string; sorted?: boolean }) {
  return (
    <Group gap={4} wrap="nowrap" style={{ cursor: "pointer" }}>
      <span>{label}</span>
      {sorted ? <IconChevronDown size={14} /> : <IconSelector size={14} color="gray" />}
    </Group>
  );
}

// The head, the empty state, and the one tooltip the table's row buttons share (closed).
function EmptyTable() {
  const table = useRef<HTMLTableElement>(null);
  return (
    <>
      <Table ref={table} highlightOnHover verticalSpacing="xs">
        <Table.Thead>
          <Table.Tr>
            <Table.Th w={40}>
              <Checkbox aria-label="Select rows" checked={false} indeterminate={false} onChange={nothing} />
            </Table.Th>
            <Table.Th w={20}>#</Table.Th>
            <Table.Th>
              <SortHeader label="名称" />
            </Table.Th>
            <Table.Th>
              <SortHeader label="内核" />
            </Table.Th>
            <Table.Th>代理</Table.Th>
            <Table.Th>
              <SortHeader label="标签" />
            </Table.Th>
            <Table.Th w={160}>
              <SortHeader label="创建时间" sorted />
            </Table.Th>
            <Table.Th w={120}>
              <SortHeader label="调试端口" />
            </Table.Th>
            <Table.Th w={100}>操作</Table.Th>
          </Table.Tr>
        </Table.Thead>
        <Table.Tbody>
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
        </Table.Tbody>
      </Table>
      <Tooltip target={table} label={undefined} opened={false} events={{ hover: false, focus: false, touch: false }} />
    </>
  );
}

// With no records there is no pagination footer and no tag filter; the saved-search list is a
// closed modal.
export function component() {
  return (
    <div style={{ padding: "1rem" }}>
      <BrowsersToolbar
        selectedCount={0}
        onBatchStart={nothing}
        onBatchStop={nothing}
        onBatchDelete={nothing}
        onExport={nothing}
        onExportTemplate={nothing}
        onImport={nothing}
      />
      <Paper p="lg" bg="white">
        <div style={{ position: "relative" }}>
          <LoadingOverlay visible={false} overlayProps={{ blur: 1 }} />
          <SearchBar />
          <EmptyTable />
          <Modal opened={false} onClose={nothing} title="快捷搜索条件列表" centered size="md">
            <Text c="dimmed" ta="center">
              暂无保存的搜索条件
            </Text>
          </Modal>
        </div>
      </Paper>
    </div>
  );
}
