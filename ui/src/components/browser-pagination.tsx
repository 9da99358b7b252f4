import { memo } from "react";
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

const PageSizeSelect = memo(function PageSizeSelect({ pageSize, onPageSizeChange }: { pageSize: number; onPageSizeChange: (size: number) => void }) {
  return (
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
  );
});

const Pages = memo(function Pages({ total, value, onChange }: { total: number; value: number; onChange: (page: number) => void }) {
  return <Pagination total={total} value={value} onChange={onChange} siblings={1} boundaries={1} size="sm" />;
});

export const BrowserPagination = memo(function BrowserPagination({ currentPage, pageSize, totalItems, onPageChange, onPageSizeChange }: BrowserPaginationProps) {
  return (
    <>
      <Divider my="md" />
      <Group justify="space-between">
        <Text size="sm" c="dimmed" data-testid="paging-footer">
          {footerText(currentPage, pageSize, totalItems)}
        </Text>
        <Group gap="sm">
          <Pages total={pageCount(totalItems, pageSize)} value={currentPage} onChange={onPageChange} />
          <PageSizeSelect pageSize={pageSize} onPageSizeChange={onPageSizeChange} />
        </Group>
      </Group>
    </>
  );
});
