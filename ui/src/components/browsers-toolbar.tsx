import { memo } from "react";
import { ActionIcon, Button, Divider, Group, Menu, Text, Tooltip } from "@mantine/core";
import {
  IconCaretDownFilled,
  IconFileExport,
  IconFileImport,
  IconPlayerPlay,
  IconPlayerStop,
  IconPlus,
  IconTemplate,
  IconTrash,
} from "@tabler/icons-react";
import { Link } from "@tanstack/react-router";

export interface BrowsersToolbarProps {
  selectedCount: number;
  onBatchStart: () => void;
  onBatchStop: () => void;
  onBatchDelete: () => void;
  onExport: () => void;
  onExportTemplate: () => void;
  onImport: () => void;
}

/**
 * The list page's actions: batch actions while rows are selected, export, import and add. It
 * renders again only when the selection's size changes, not when the rows or their loading do.
 */
export const BrowsersToolbar = memo(function BrowsersToolbar({
  selectedCount,
  onBatchStart,
  onBatchStop,
  onBatchDelete,
  onExport,
  onExportTemplate,
  onImport,
}: BrowsersToolbarProps) {
  return (
    <Group justify="flex-end" mb="md">
      <Group gap="xs">
        {selectedCount > 0 && (
          <>
            <Text size="sm">已选 {selectedCount} 项:</Text>
            <Tooltip label="批量启动选中的浏览器">
              <Button size="sm" variant="outline" color="green" leftSection={<IconPlayerPlay size={14} />} onClick={onBatchStart}>
                启动
              </Button>
            </Tooltip>
            <Tooltip label="批量停止选中的浏览器">
              <Button size="sm" variant="outline" color="orange" leftSection={<IconPlayerStop size={14} />} onClick={onBatchStop}>
                停止
              </Button>
            </Tooltip>
            <Tooltip label="批量删除选中的浏览器">
              <Button size="sm" variant="outline" color="red" leftSection={<IconTrash size={14} />} onClick={onBatchDelete}>
                删除
              </Button>
            </Tooltip>
            <Divider orientation="vertical" />
          </>
        )}
        <Tooltip label="导出浏览器配置，如果未选择浏览器配置，则导出一份用于新增的模版">
          <Button variant="light" leftSection={<IconFileExport size={16} />} onClick={onExport}>
            导出
          </Button>
        </Tooltip>
        <Group gap={0} wrap="nowrap">
          <Button
            variant="light"
            leftSection={<IconFileImport size={16} />}
            onClick={onImport}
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
              <Menu.Item leftSection={<IconTemplate size={14} />} onClick={onExportTemplate}>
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
});
