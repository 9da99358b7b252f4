import { useCallback, useEffect, useState } from "react";
import { Button, Divider, Group, Paper, SimpleGrid, Stack, Text, Title } from "@mantine/core";
import { AddExtensionModal } from "../components/add-extension-modal";
import { AlertNotify } from "../components/alert-notify";
import { ExtensionCard } from "../components/extension-card";
import { ExtensionsEmpty } from "../components/extensions-empty";
import { useExtension, type BrowserExtension } from "../hooks/use-extension";
import { failureMessage, failureNotice } from "../lib/failure";

function logFailure(line: string, error: unknown) {
  console.error(line, { error, message: failureMessage(error) });
}

export function ExtensionsPage() {
  const { getExtensions, deleteExtension } = useExtension();
  const [extensions, setExtensions] = useState<BrowserExtension[]>([]);
  const [modalOpened, setModalOpened] = useState(false);

  const loadExtensionList = useCallback(async () => {
    try {
      setExtensions(await getExtensions());
    } catch (error) {
      logFailure("[Extensions] Load failed:", error);
      AlertNotify.error(failureNotice(error, "加载失败"));
    }
  }, [getExtensions]);

  useEffect(() => {
    void loadExtensionList();
  }, [loadExtensionList]);

  const closeModal = () => {
    setModalOpened(false);
    void loadExtensionList();
  };

  const handleExtensionDelete = async (id: string) => {
    try {
      await deleteExtension(id);
      setExtensions((shown) => shown.filter((extension) => extension.id !== id));
      AlertNotify.success("扩展删除成功");
    } catch (error) {
      logFailure("[Extensions] Delete failed:", error);
      AlertNotify.error(failureNotice(error, "删除失败"));
    }
    await loadExtensionList();
  };

  return (
    <div className="p-4">
      <Paper className="bg-white" shadow="sm" p="md">
        <Stack gap="xs">
          <Group justify="space-between" align="center">
            <Title order={2}>扩展管理</Title>
            <Button variant="light" color="blue" size="sm" px="md" onClick={() => setModalOpened(true)}>
              添加扩展
            </Button>
          </Group>
          <SimpleGrid cols={1}>
            <Text size="sm" c="dimmed">
              该页面用于管理浏览器扩展，目前仅支持以文件夹模式预载 Chrome 系列浏览器的扩展。
            </Text>
          </SimpleGrid>
          <Divider my="xs" />
          {extensions.length === 0 ? (
            <ExtensionsEmpty />
          ) : (
            <SimpleGrid
                type="container"
                cols={{ base: 2, "650px": 3, "1250px": 4, "1800px": 5, "2200px": 6 }}
                spacing={15}
              >
                {extensions.map((extension) => (
                  <ExtensionCard
                    key={extension.id}
                    extension={extension}
                    onDelete={() => void handleExtensionDelete(extension.id)}
                  />
                ))}
              </SimpleGrid>
          )}
        </Stack>
      </Paper>
      <AddExtensionModal opened={modalOpened} close={closeModal} />
    </div>
  );
}

export const component = ExtensionsPage;
