import { Box, Stack, Text } from "@mantine/core";
import { IconPlugOff } from "@tabler/icons-react";

export function ExtensionsEmpty() {
  return (
    <Box p="xl" ta="center">
      <Stack align="center">
        <IconPlugOff size={48} stroke={1.5} color="gray" />
        <Text size="sm" c="dimmed">
          暂无扩展
        </Text>
      </Stack>
    </Box>
  );
}
