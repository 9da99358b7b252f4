import { useCallback, useEffect, useState } from "react";
import { Paper, Text } from "@mantine/core";
import { AlertNotify } from "../components/alert-notify";
import { BrowserListPanel } from "../components/browser-list-panel";
import { BrowsersToolbar } from "../components/browsers-toolbar";
import { openConfirm } from "../components/confirm-dialog";
import { fullRecords, fullRecordsInTurn, useBrowsers } from "../hooks/use-browsers";
import { getExtensionPaths } from "../hooks/use-extension";
import { useStableHandlers } from "../hooks/use-stable-handlers";
import { listen } from "../invoke";
import { exportExcel, getRunningBrowserList, importExcel, startBrowser, stopBrowser } from "../native-commands";
import { open as openDialog, save as saveDialog } from "../plugins/dialog";
import { allWithoutPassword, failureMessage, failureNotice } from "../lib/failure";
import { leadingInteger } from "../lib/leading-integer";
import { startArguments } from "../lib/start-arguments";
import { batchNotice, eachInTurn, importedValues, splitImport } from "../lib/batch";
import type { BrowserListEntry, BrowserRow } from "../types";

const XLSX_FILTERS = [{ name: "表格文件", extensions: ["xlsx"] }];

function markRunning(rows: BrowserRow[], ids: ReadonlySet<string>, isRunning: boolean): BrowserRow[] {
  let changed = false;
  const next = rows.map((row) => {
    if (!ids.has(row.id) || row.isRunning === isRunning) return row;
    changed = true;
    return { ...row, isRunning };
  });
  return changed ? next : rows;
}

export function BrowsersPage() {
  const { loading, error, getBrowsers, deleteBrowser, addBrowser, updateBrowser } = useBrowsers();
  const [rows, setRows] = useState<BrowserRow[]>([]);
  const [selection, setSelection] = useState<BrowserRow[]>([]);
  const [clearSelectionSignal, setClearSelectionSignal] = useState(0);

  const setRunning = useCallback((ids: Iterable<string>, isRunning: boolean) => {
    const set = new Set(ids);
    if (set.size > 0) setRows((current) => markRunning(current, set, isRunning));
  }, []);

  const loadBrowsers = useCallback(async () => {
    const loaded: BrowserListEntry[] = await getBrowsers();
    try {
      const running = await getRunningBrowserList();
      const runningIds = new Set(running.map((entry) => entry.id));
      // The records as read become the list's rows, completed in place: 10,000 of them are not
      // copied, and the console is handed the very rows the page holds (the list reads no password).
      const listed = loaded as BrowserRow[];
      for (const row of listed) {
        row.isRunning = runningIds.has(row.id);
        row.debugPort = leadingInteger(row.browser_debug_port);
      }
      console.log("Fetch Browsers list=======>", listed);
      setRows(listed);
    } catch (failure) {
      console.error("[Browsers] Load failed:", failure, failureMessage(failure));
      AlertNotify.error(failureNotice(failure, "未知错误，获取浏览器列表失败"));
    }
  }, [getBrowsers]);

  useEffect(() => {
    void loadBrowsers();
  }, [loadBrowsers]);

  useEffect(() => {
    if (error) console.error("[Proxies] Operation failed:", error);
  }, [error]);

  useEffect(() => {
    let unlisten: (() => void) | undefined;
    let gone = false;
    listen<string>("browser-exit", (id) => {
      console.log("[Browser] Exit:", id);
      setRunning([id], false);
    })
      .then((stop) => {
        if (gone) stop();
        else unlisten = stop;
      })
      .catch((failure) => console.error("[Browser] Exit listener failed:", failure));
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [setRunning]);

  const readExtensionPaths = async (): Promise<string[] | null> => {
    try {
      return await getExtensionPaths();
    } catch (failure) {
      console.error("[Browser] Read extensions failed:", failure, failureMessage(failure));
      return null;
    }
  };

  const handleStart = async (id: string) => {
    const row = rows.find((candidate) => candidate.id === id);
    if (!row) return;
    const paths = await readExtensionPaths();
    if (paths === null) {
      AlertNotify.error("未知错误，浏览器启动失败");
      return;
    }
    try {
      const [record] = await fullRecords([row]);
      await startBrowser(startArguments(record, paths));
      setRunning([id], true);
      AlertNotify.success("浏览器启动成功");
    } catch (failure) {
      console.error("[Browser] Start failed:", id, failure, failureMessage(failure));
      AlertNotify.error(failureNotice(failure, "未知错误，浏览器启动失败"));
    }
  };

  const handleStop = async (id: string) => {
    try {
      await stopBrowser(id);
      setRunning([id], false);
      AlertNotify.success("浏览器关闭成功");
    } catch (failure) {
      console.error("[Browser] Stop failed:", id, failure, failureMessage(failure));
      AlertNotify.error(failureNotice(failure, "未知错误，浏览器关闭失败"));
    }
  };

  const handleDelete = (id: string) => {
    openConfirm({
      title: "确认删除",
      body: "确定要删除这个浏览器配置吗？此操作不可恢复。",
      confirmLabel: "删除",
      cancelLabel: "取消",
      confirmColor: "red",
      onConfirm: async () => {
        try {
          await deleteBrowser(id);
          console.log("[Proxies] Delete success:", id);
          AlertNotify.success("浏览器配置删除成功");
          await loadBrowsers();
        } catch (failure) {
          console.error("[Proxies] Delete failed:", id, failure, failureMessage(failure));
          AlertNotify.error(failureNotice(failure, "未知错误，浏览器配置删除失败"));
        }
      },
    });
  };

  // The same callbacks at every render of the page, so its rows need not render again.
  const rowActions = useStableHandlers({ onStart: handleStart, onStop: handleStop, onDelete: handleDelete });

  const handleSelected = useCallback((selected: BrowserRow[]) => {
    console.log("[Browsers] Selected:", allWithoutPassword(selected));
    setSelection(selected);
  }, []);

  const handleBatchStart = async () => {
    if (selection.length === 0) return AlertNotify.info("请先选择要启动的浏览器");
    const targets = selection.filter((row) => !row.isRunning);
    if (targets.length === 0) return AlertNotify.info("选中的浏览器都已经在运行中");
    const paths = await readExtensionPaths();
    if (paths === null) return AlertNotify.error("所有浏览器启动失败");
    let records;
    try {
      records = await fullRecords(targets);
    } catch (failure) {
      console.error("[Browser] Batch start failed:", failure, failureMessage(failure));
      return AlertNotify.error("所有浏览器启动失败");
    }
    const { succeeded: started, failed } = await eachInTurn(
      records,
      (row) => startBrowser(startArguments(row, paths)),
      "[Browser] Batch start failed:",
      failureMessage,
    );
    setRunning(started, true);
    const notice = batchNotice(started.length, failed, {
      mixed: (ok, bad) => `成功启动 ${ok} 个浏览器，失败 ${bad} 个`,
      allOk: (ok) => `成功启动 ${ok} 个浏览器`,
      allFailed: "所有浏览器启动失败",
    });
    AlertNotify.show(notice.message, { type: notice.type });
  };

  const handleBatchStop = () => {
    if (selection.length === 0) return AlertNotify.info("请先选择要停止的浏览器");
    const targets = selection.filter((row) => row.isRunning);
    if (targets.length === 0) return AlertNotify.info("选中的浏览器都未在运行");
    openConfirm({
      title: "批量停止浏览器",
      body: `确定要停止选中的 ${targets.length} 个浏览器吗？`,
      confirmLabel: "停止",
      cancelLabel: "取消",
      confirmColor: "orange",
      onConfirm: async () => {
        const { succeeded: stopped, failed } = await eachInTurn(
          targets,
          (row) => stopBrowser(row.id),
          "[Browser] Batch stop failed:",
          failureMessage,
        );
        setRunning(stopped, false);
        const notice = batchNotice(stopped.length, failed, {
          mixed: (ok, bad) => `成功停止 ${ok} 个浏览器，失败 ${bad} 个`,
          allOk: (ok) => `成功停止 ${ok} 个浏览器`,
          allFailed: "所有浏览器停止失败",
        });
        AlertNotify.show(notice.message, { type: notice.type });
      },
    });
  };

  const handleBatchDelete = () => {
    if (selection.length === 0) return AlertNotify.info("请先选择要删除的浏览器");
    if (selection.some((row) => row.isRunning)) {
      return AlertNotify.error("请先停止所有选中的运行中的浏览器，然后再尝试删除");
    }
    const targets = selection;
    openConfirm({
      title: "批量删除浏览器",
      body: `确定要删除选中的 ${targets.length} 个浏览器配置吗？此操作不可恢复。`,
      confirmLabel: "删除",
      cancelLabel: "取消",
      confirmColor: "red",
      onConfirm: async () => {
        const { succeeded, failed } = await eachInTurn(
          targets,
          (row) => deleteBrowser(row.id),
          "[Browser] Batch delete failed:",
          failureMessage,
        );
        await loadBrowsers();
        setClearSelectionSignal((n) => n + 1);
        setSelection([]);
        const notice = batchNotice(succeeded.length, failed, {
          mixed: (ok, bad) => `成功删除 ${ok} 个浏览器配置，失败 ${bad} 个`,
          allOk: (ok) => `成功删除 ${ok} 个浏览器配置`,
          allFailed: "浏览器配置删除失败",
        });
        AlertNotify.show(notice.message, { type: notice.type });
      },
    });
  };

  const handleExport = async (template = false) => {
    try {
      const path = await saveDialog({ title: "导出浏览器配置", filters: XLSX_FILTERS });
      if (!path) return;
      await exportExcel(path, template ? [] : fullRecordsInTurn(selection));
      AlertNotify.success("浏览器配置导出成功");
    } catch (failure) {
      console.error("[Browsers] Export failed:", failure, failureMessage(failure));
      AlertNotify.error(failureNotice(failure, "未知错误，浏览器配置导出失败"));
    }
  };

  const handleImport = async () => {
    let records;
    try {
      const path = await openDialog({ title: "导入浏览器配置", filters: XLSX_FILTERS, multiple: false, directory: false });
      if (!path) return;
      records = await importExcel(path);
    } catch (failure) {
      console.error("[Browsers] Import failed:", failure, failureMessage(failure));
      return AlertNotify.error(failureNotice(failure, "导入失败"));
    }
    console.log("[Browsers] Import:", allWithoutPassword(records));
    const { additions, updates } = splitImport(records);
    openConfirm({
      title: "即将导入浏览器配置",
      body: (
        <Text size="sm" component="div">
          <div>Excel解析完成</div>
          <div>即将新增的浏览器配置:{additions.length}</div>
          <div>即将更新的浏览器配置:{updates.length}</div>
        </Text>
      ),
      confirmLabel: "导入",
      cancelLabel: "取消",
      onCancel: () => AlertNotify.warning("导入已取消"),
      onConfirm: async () => {
        try {
          for (const record of additions) await addBrowser(importedValues(record));
          for (const record of updates) await updateBrowser(record.id, importedValues(record));
        } catch (failure) {
          // Records applied so far stay; show what the table now holds.
          console.error("[Browsers] Import apply failed:", failure, failureMessage(failure));
          AlertNotify.error(failureNotice(failure, "导入失败"));
          await loadBrowsers();
          return;
        }
        await loadBrowsers();
        AlertNotify.success("导入成功");
      },
    });
  };

  // The toolbar's too: it renders again only for the selection's size.
  const toolbarActions = useStableHandlers({
    onBatchStart: handleBatchStart,
    onBatchStop: handleBatchStop,
    onBatchDelete: handleBatchDelete,
    onExport: () => handleExport(false),
    onExportTemplate: () => handleExport(true),
    onImport: handleImport,
  });

  return (
    <div className="p-4">
      <BrowsersToolbar selectedCount={selection.length} {...toolbarActions} />
      {/* The card grows with its rows: its shadow comes from an image (see index.css). */}
      <Paper className="image-shadow-sm" p="lg" bg="white">
        <BrowserListPanel
          data={rows}
          loading={loading}
          {...rowActions}
          onSelected={handleSelected}
          clearSelectionSignal={clearSelectionSignal}
        />
      </Paper>
    </div>
  );
}

export const component = BrowsersPage;
