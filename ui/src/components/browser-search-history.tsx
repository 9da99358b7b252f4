import { forwardRef, memo, useEffect, useImperativeHandle, useState } from "react";
import { ActionIcon, Badge, Button, Card, Group, Modal, ScrollArea, Stack, Text, Tooltip } from "@mantine/core";
import { IconTrash } from "@tabler/icons-react";
import { AlertNotify } from "./alert-notify";
import { readSavedSearches, saveSearchEntry, writeSavedSearches, type SavedSearch } from "../lib/saved-searches";

export interface BrowserSearchHistoryProps {
  opened: boolean;
  onClose: () => void;
  onApplySearch: (searchQuery: string, selectedTags: string[]) => void;
}

export interface BrowserSearchHistoryHandle {
  saveSearch: (searchQuery: string, selectedTags: string[]) => void;
}

export const BrowserSearchHistory = memo(
  forwardRef<BrowserSearchHistoryHandle, BrowserSearchHistoryProps>(
    function BrowserSearchHistory({ opened, onClose, onApplySearch }, ref) {
      const [searches, setSearches] = useState<SavedSearch[]>([]);

      useEffect(() => {
        if (opened) setSearches(readSavedSearches());
      }, [opened]);

      useImperativeHandle(ref, () => ({
        saveSearch(searchQuery, selectedTags) {
          const outcome = saveSearchEntry(searchQuery, selectedTags);
          if (outcome === "empty") {
            AlertNotify.warning("当前没有搜索条件可保存");
            return;
          }
          if (opened) setSearches(readSavedSearches());
          if (outcome === "moved") AlertNotify.warning("搜索条件已存在，已更新到顶部");
          else AlertNotify.success("搜索条件已保存");
        },
      }));

      const applySearch = (entry: SavedSearch) => {
        onApplySearch(entry.searchQuery, [...entry.selectedTags]);
        onClose();
        AlertNotify.success("已应用搜索条件");
      };

      const deleteSearch = (id: string) => {
        const next = searches.filter((entry) => entry.id !== id);
        setSearches(next);
        writeSavedSearches(next);
        AlertNotify.success("搜索条件已删除");
      };

      return (
        <Modal opened={opened} onClose={onClose} title="快捷搜索条件列表" centered size="md">
          {searches.length === 0 ? (
            <Text c="dimmed" ta="center">
              暂无保存的搜索条件
            </Text>
          ) : (
            <ScrollArea h={300}>
              <Stack gap="xs">
                {searches.map((entry) => (
                  <Card key={entry.id} withBorder padding="sm" data-testid="saved-search">
                    <Group justify="space-between" wrap="nowrap">
                      <Stack gap={4}>
                        {entry.searchQuery !== "" && (
                          <Group gap={4}>
                            <Text size="sm">搜索:</Text>
                            <Badge color="blue" variant="light" tt="none">
                              {entry.searchQuery}
                            </Badge>
                          </Group>
                        )}
                        {entry.selectedTags?.length > 0 && (
                          <Group gap={4}>
                            <Text size="sm">标签:</Text>
                            {entry.selectedTags.map((tag) => (
                              <Badge key={tag} color="green" variant="light" tt="none">
                                {tag}
                              </Badge>
                            ))}
                          </Group>
                        )}
                      </Stack>
                      <Group gap="xs" wrap="nowrap">
                        <Button variant="light" size="xs" onClick={() => applySearch(entry)}>
                          使用
                        </Button>
                        <Tooltip label="删除">
                          <ActionIcon color="red" variant="light" aria-label="删除" onClick={() => deleteSearch(entry.id)}>
                            <IconTrash size={16} />
                          </ActionIcon>
                        </Tooltip>
                      </Group>
                    </Group>
                  </Card>
                ))}
              </Stack>
            </ScrollArea>
          )}
        </Modal>
      );
    },
  ),
);
