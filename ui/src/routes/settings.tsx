import { useCallback, useEffect, useRef, useState } from "react";
import { Button, Divider, Group, LoadingOverlay, Paper, SimpleGrid, Stack, Text, TextInput, Title, Tooltip } from "@mantine/core";
import { useForm } from "@mantine/form";
import { AlertNotify } from "../components/alert-notify";
import { useSettings } from "../hooks/use-settings";
import { open } from "../plugins/dialog";

interface SettingsFormValues {
  browser_cache_path: string;
}

const TYPING_TAGS = ["INPUT", "TEXTAREA", "SELECT"];

/** Ctrl+S or Meta+S, without Alt or Shift; the S by its key or by its place on the keyboard. */
export function isSaveHotkey(event: KeyboardEvent): boolean {
  if (!(event.ctrlKey || event.metaKey) || event.altKey || event.shiftKey) return false;
  return event.key?.toLowerCase() === "s" || event.code === "KeyS";
}

function isTypingTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target.isContentEditable || TYPING_TAGS.includes(target.tagName);
}

export function SettingsPage() {
  const { getSettingBrowserCachePath, setSetting } = useSettings();
  const [busy, setBusy] = useState(false);
  const form = useForm<SettingsFormValues>({
    initialValues: { browser_cache_path: "" },
    validate: {
      browser_cache_path: (value) => (value === "" ? "浏览器根目录不能为空" : null),
    },
  });

  // The form's setters change identity with its rules; the path is read once per visit.
  const setFieldValue = useRef(form.setFieldValue);
  setFieldValue.current = form.setFieldValue;
  useEffect(() => {
    let live = true;
    const loadCachePath = async () => {
      setBusy(true);
      try {
        const path = await getSettingBrowserCachePath();
        if (live) setFieldValue.current("browser_cache_path", path);
      } catch {
        // The hook has logged it; the field stays empty.
      } finally {
        if (live) setBusy(false);
      }
    };
    void loadCachePath();
    return () => {
      live = false;
    };
  }, [getSettingBrowserCachePath]);

  const chooseCacheFolder = async () => {
    try {
      const folder = await open({ multiple: false, directory: true, title: "选择浏览器缓存文件夹" });
      if (typeof folder === "string") form.setFieldValue("browser_cache_path", folder);
    } catch (error) {
      // Like a cancelled dialog: the field keeps its text.
      console.error("[Settings] Folder dialog failed:", error);
    }
  };

  const handleSaveSettings = async (values: SettingsFormValues) => {
    setBusy(true);
    try {
      for (const [key, value] of Object.entries(values)) {
        await setSetting(key, value);
      }
      AlertNotify.success("设置保存成功");
    } catch {
      AlertNotify.error("设置保存失败，请重试！");
    } finally {
      setBusy(false);
    }
  };

  const submit = form.onSubmit(handleSaveSettings);
  const submitRef = useRef(submit);
  submitRef.current = submit;

  const onKeyDown = useCallback((event: KeyboardEvent) => {
    if (!isSaveHotkey(event) || isTypingTarget(event.target)) return;
    event.preventDefault();
    submitRef.current();
  }, []);

  useEffect(() => {
    document.documentElement.addEventListener("keydown", onKeyDown);
    return () => document.documentElement.removeEventListener("keydown", onKeyDown);
  }, [onKeyDown]);

  return (
    <div className="p-4">
      <Paper className="bg-white" shadow="sm" p="md">
        <Stack gap="xs">
          <Group>
            <Title order={2}>设置</Title>
          </Group>
          <Divider />
          <form onSubmit={submit} style={{ position: "relative" }}>
            <LoadingOverlay visible={busy} zIndex={1000} overlayProps={{ radius: "sm", blur: 2 }} />
            <Stack>
              <SimpleGrid cols={1}>
                <Tooltip
                  label="请注意：修改默认缓存文件夹后，请手动复制相关数据到新目录中，已开启的浏览器需要重新打开后生效！"
                  position="top"
                  withArrow
                >
                  <Group align="flex-end">
                    <TextInput
                      size="sm"
                      label="默认缓存文件夹"
                      placeholder="浏览器缓存文件夹，不设置则默认使用用户目录"
                      style={{ flex: 1 }}
                      {...form.getInputProps("browser_cache_path")}
                    />
                    <Button variant="light" color="blue" size="sm" px="md" onClick={chooseCacheFolder}>
                      选择文件夹
                    </Button>
                  </Group>
                </Tooltip>
              </SimpleGrid>
              <Divider />
              <Group justify="flex-end">
                <Button type="submit" variant="filled" color="blue" size="xs">
                  <span className="flex items-center gap-2">
                    <Text span size="xs" c="blue.2">
                      ⌘S
                    </Text>
                    保存
                  </span>
                </Button>
              </Group>
            </Stack>
          </form>
        </Stack>
      </Paper>
    </div>
  );
}

export const component = SettingsPage;
