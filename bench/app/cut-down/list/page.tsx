// The library's controls of the list page with no records, mounted as the page mounts them, with
// none of the application's own logic: no data loading, no filtering, no native calls. Closed menus,
// tooltips and modals are mounted as the page has them; what only an interaction opens is not.
import { useRef } from "react";
import {
  ActionIcon,
  Button,
  Center,
  Checkbox,
  Group,
  LoadingOverlay,
  Menu,
  Modal,
  Paper,
  Stack,
  Table,
  Text,
  TextInput,
  Tooltip,
} from "@mantine/core";
import {
  IconCaretDownFilled,
  IconChevronDown,
  IconDatabaseOff,
  IconDeviceFloppy,
  IconFileExport,
  IconFileImport,
  IconHistory,
  IconPlus,
  IconSearch,
  IconSelector,
  IconTemplate,
} from "@tabler/icons-react";
import { Link } from "@tanstack/react-router";

const nothing = () => {};

// Export, import with its menu, and add; the batch actions show only with a selection.
function Toolbar() {
  return (
    <Group justify="flex-end" mb="md">
      <Group gap="xs">
        <Tooltip label="导出浏览器配置，如果未选择浏览器配置，则导出一份用于新增的模版">
          <Button variant="light" leftSection={<IconFileExport size={16} />} onClick={nothing}>
            导出
          </Button>
        </Tooltip>
        <Group gap={0} wrap="nowrap">
          <Button
            variant="light"
            leftSection={<IconFileImport size={16} />}
            onClick={nothing}
            style={{ borderTopRightRadius: 0, borderBottomRightRadius: 0 }}
          >
            导入
          </Button>
          <Menu width={140} position="bottom-end">
            <Menu.Target>
              <ActionIcon
                variant="light"
                size={36}
                aria-label="更多导入操作"
                style={{ borderTopLeftRadius: 0, borderBottomLeftRadius: 0, borderLeft: "1px solid var(--mantine-color-body)" }}
              >
                <IconCaretDownFilled size={14} />
              </ActionIcon>
            </Menu.Target>
            <Menu.Dropdown>
              <Menu.Item leftSection={<IconTemplate size={14} />} onClick={nothing}>
                下载模版
              </Menu.Item>
            </Menu.Dropdown>
          </Menu>
        </Group>
        <Tooltip label="新增浏览器配置，需要批量操作请使用导入导出">
          <Button variant="light" leftSection={<IconPlus size={16} />} component={Link} to="/browsers/create">
            添加
          </Button>
        </Tooltip>
      </Group>
    </Group>
  );
}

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
      <Toolbar />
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
