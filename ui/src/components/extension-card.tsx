import { Button, Card, Group, Text } from "@mantine/core";
import type { BrowserExtension } from "../hooks/use-extension";

export interface ExtensionCardProps {
  extension: BrowserExtension;
  onDelete: () => void;
}

export function ExtensionCard({ extension, onDelete }: ExtensionCardProps) {
  return (
    <Card withBorder shadow="sm" padding="lg" radius="md">
      <Text fw={500} truncate="end">
        {extension.name}
      </Text>
      <Text size="sm" c="dimmed" mt="xs" lineClamp={2}>
        {extension.path}
      </Text>
      <Group justify="flex-end">
        <Button variant="light" color="pink" size="xs" px="xs" onClick={() => onDelete()}>
          删除
        </Button>
      </Group>
    </Card>
  );
}
