import { Divider, Group, Pagination, Select, Text } from "@mantine/core";
import { PAGE_SIZE_OPTIONS, footerText, pageCount } from "../lib/paging";

export interface BrowserPaginationProps {
  currentPage: number;
  pageSize: number;
  totalItems: number;
  onPageChange: (page: number) => void;
  onPageSizeChange: (size: number) => void;
}

const SIZE_DATA = PAGE_SIZE_OPTIONS.map((size) => ({ value: String(size), label: `${size}条/页` }));

export function BrowserPagination({ currentPage, pageSize, totalItems, onPageChange, onPageSizeChange }: BrowserPaginationProps) {
  return (
    <>
      <Divider my="md" />
      <Group justify="space-between">
        <Text size="sm" c="dimmed" data-testid="paging-footer">
          {footerText(currentPage, pageSize, totalItems)}
        </Text>
        <Group gap="sm">
          <Pagination
            total={pageCount(totalItems, pageSize)}
            value={currentPage}
            onChange={onPageChange}
            siblings={1}
            boundaries={1}
            size="sm"
          />
          <Select
            w={100}
            size="xs"
            aria-label="每页条数"
            data={SIZE_DATA}
            value={String(pageSize)}
            allowDeselect={false}
            onChange={(value) => {
              if (value !== null && Number(value) !== pageSize) onPageSizeChange(Number(value));
            }}
          />
        </Group>
      </Group>
    </>
  );
}
