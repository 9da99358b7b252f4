import { useState, type ClipboardEvent } from "react";
import {
  Box,
  Button,
  Divider,
  Group,
  Kbd,
  PasswordInput,
  Select,
  SimpleGrid,
  Switch,
  Text,
  TextInput,
  Tooltip,
} from "@mantine/core";
import { useForm } from "@mantine/form";
import { useHotkeys } from "@mantine/hooks";
import { useModals } from "@mantine/modals";
import { IconEye, IconEyeOff } from "@tabler/icons-react";
import { useNavigate } from "@tanstack/react-router";
import { AlertNotify } from "./alert-notify";
import { BrowserTagsInput } from "./browser-tags-input";
import { openConfirm } from "./confirm-dialog";
import { findBrowser } from "../native-commands";
import { browserFormRules, parseProxyLine } from "../lib/form-rules";
import type { BrowserFormValues } from "../types";

export interface BrowserFormProps {
  mode: "create" | "edit";
  lastId?: number;
  onSubmit: (values: BrowserFormValues) => Promise<void>;
  initialValues?: BrowserFormValues;
}

export const CREATE_FORM_VALUES: BrowserFormValues = {
  name: "",
  engine: "chrome",
  useProxy: true,
  protocol: "http",
  host: "",
  port: "",
  username: "",
  password: "",
  tag: "",
  tags: [],
  default_url: "",
  browser_debug_port: "",
};

const ENGINES = [
  { value: "chrome", label: "Chrome" },
  { value: "edge", label: "Edge" },
  { value: "brave", label: "Brave" },
];
const PROTOCOLS = [
  { value: "http", label: "HTTP" },
  { value: "https", label: "HTTPS" },
  { value: "socks5", label: "SOCKS5" },
];

/**
 * The entry a select shows for a value: none for a value outside its entries (a pasted scheme
 * such as ftp), which the form still keeps. The select itself would go on showing the label of
 * the entry chosen before.
 */
function shownEntry(entries: { value: string }[], value: string | null | undefined): string | null {
  return entries.some((entry) => entry.value === value) ? value! : null;
}

const withinDialog = (target: EventTarget | null) => target instanceof Element && target.closest('[role="dialog"]') !== null;

/** The values a save hands on: tags joined into `tag`, an empty name replaced by the default name. */
export function valuesToSave(values: BrowserFormValues, lastId: number): BrowserFormValues {
  return {
    ...values,
    tag: (values.tags ?? []).join(","),
    name: values.name ? values.name : `浏览器${lastId + 1}`,
  };
}

export function BrowserForm({ mode, lastId = 0, onSubmit, initialValues }: BrowserFormProps) {
  const navigate = useNavigate();
  const { modals: openModals } = useModals();
  const form = useForm<BrowserFormValues>({
    initialValues: initialValues ?? CREATE_FORM_VALUES,
    validate: browserFormRules,
  });
  const [checkingEngine, setCheckingEngine] = useState(false);
  const [passwordVisible, setPasswordVisible] = useState(false);
  const action = mode === "create" ? "添加" : "更新";

  const handleSubmit = async (values: BrowserFormValues) => {
    try {
      await onSubmit(valuesToSave(values, lastId));
    } catch {
      AlertNotify.error(`浏览器配置 ${action} 失败`);
    }
  };
  const submit = form.onSubmit(handleSubmit);

  const handleCancel = () => {
    if (!form.isDirty()) {
      void navigate({ to: "/" });
      return;
    }
    openConfirm({
      title: "确认取消",
      body: "表单已修改，确定要放弃更改吗？",
      confirmLabel: "确定",
      cancelLabel: "继续编辑",
      confirmColor: "red",
      onConfirm: () => {
        void navigate({ to: "/" });
      },
    });
  };

  // Outside text fields and selects only; there the keys keep their usual meaning.
  useHotkeys([
    ["ctrl+S", () => submit()],
    ["meta+S", () => submit()],
    // Esc inside a dialog belongs to the dialog, which has closed itself by the time the key gets here.
    ["Escape", (event) => openModals.length === 0 && !withinDialog(event.target) && handleCancel()],
  ]);

  const checkEngine = async () => {
    const engine = form.values.engine;
    if (!engine) return;
    setCheckingEngine(true);
    const path = await findBrowser(engine);
    const name = engine.toUpperCase();
    if (path) AlertNotify.success(`${name} 内核可用，路径：${path}`);
    else AlertNotify.error(`${name} 内核不可用，请先安装`);
    setCheckingEngine(false);
  };

  const handleHostPaste = (event: ClipboardEvent<HTMLInputElement>) => {
    event.preventDefault();
    const text = event.clipboardData.getData("text/plain").trim();
    const parsed = parseProxyLine(text);
    if (!parsed) {
      form.setFieldValue("host", text);
      return;
    }
    form.setValues({
      ...(parsed.protocol !== undefined ? { protocol: parsed.protocol } : {}),
      host: parsed.host,
      port: parsed.port,
      username: parsed.username,
      password: parsed.password,
    });
    form.clearErrors();
  };

  return (
    <Box py="md">
      <form onSubmit={submit} noValidate={false}>
        <SimpleGrid cols={2} mb="sm">
          <TextInput size="xs" label="名称" placeholder="浏览器名称（可选）" {...form.getInputProps("name")} value={form.values.name ?? ""} />
          <Group gap="xs" align="flex-end" wrap="nowrap">
            <div style={{ flex: 2 }}>
              <Select
                size="xs"
                label="浏览器内核"
                placeholder="选择内核"
                data={ENGINES}
                withAsterisk
                {...form.getInputProps("engine")}
                value={form.values.engine ?? null}
              />
            </div>
            <div style={{ flex: 1 }}>
              <Button
                size="xs"
                fullWidth
                variant="light"
                color="blue"
                disabled={!form.values.engine}
                loading={checkingEngine}
                onClick={checkEngine}
              >
                检测内核
              </Button>
            </div>
          </Group>
        </SimpleGrid>
        <SimpleGrid cols={4} mb="sm">
          <TextInput
            size="xs"
            label="浏览器调试端口（可选）"
            placeholder="浏览器调试端口（建议范围8000-62000），,不设置则不启用"
            {...form.getInputProps("browser_debug_port")}
            value={form.values.browser_debug_port ?? ""}
          />
        </SimpleGrid>
        <div style={{ marginBottom: "var(--mantine-spacing-sm)" }}>
          <BrowserTagsInput
            label="标签"
            placeholder="输入标签，按Enter添加"
            storageKey="browserTags"
            initialTags={form.values.tags ?? []}
            onChange={(tags) => form.setValues({ tags, tag: tags.join(",") })}
          />
        </div>
        <TextInput
          size="xs"
          mb="sm"
          label="默认打开页面（可选）"
          placeholder="浏览器启动后打开的页面，不设置则默认打开空白页"
          {...form.getInputProps("default_url")}
          value={form.values.default_url ?? ""}
        />
        <Divider
          my="sm"
          labelPosition="center"
          label={
            <Group gap={0}>
              <Text size="sm" c="dimmed" fw={600}>
                代理设置
              </Text>
              <Text size="sm" c="dimmed">
                （海外IP需自行解决全局出海问题）
              </Text>
            </Group>
          }
        />
        <Switch size="xs" mb="sm" label="使用代理" {...form.getInputProps("useProxy", { type: "checkbox" })} />
        {form.values.useProxy && (
          <>
            <Select
              size="xs"
              mb="sm"
              label="协议"
              placeholder="代理协议"
              data={PROTOCOLS}
              withAsterisk
              {...form.getInputProps("protocol")}
              value={shownEntry(PROTOCOLS, form.values.protocol)}
            />
            <SimpleGrid cols={2} mb="sm">
              <Tooltip label="支持直接粘贴格式：host:port:username:password" withArrow position="bottom-start">
                <TextInput
                  size="xs"
                  label="主机"
                  placeholder="代理服务器地址"
                  required
                  {...form.getInputProps("host")}
                  value={form.values.host ?? ""}
                  onPaste={handleHostPaste}
                />
              </Tooltip>
              <TextInput
                size="xs"
                label="端口"
                placeholder="端口号"
                required
                {...form.getInputProps("port")}
                value={form.values.port ?? ""}
              />
            </SimpleGrid>
            <SimpleGrid cols={2} mb="sm">
              <TextInput size="xs" label="用户名" placeholder="用户名（可选）" {...form.getInputProps("username")} value={form.values.username ?? ""} />
              <PasswordInput
                size="xs"
                label="密码"
                placeholder="密码（可选）"
                {...form.getInputProps("password")}
                value={form.values.password ?? ""}
                visible={passwordVisible}
                onVisibilityChange={setPasswordVisible}
                visibilityToggleIcon={({ reveal }) => (reveal ? <IconEyeOff size={14} color="gray" /> : <IconEye size={14} color="gray" />)}
              />
            </SimpleGrid>
          </>
        )}
        <Group justify="flex-end" mt="md" gap="xs">
          <Button size="xs" variant="light" color="gray" onClick={handleCancel} leftSection={<Kbd size="xs" c="gray">Esc</Kbd>}>
            取消
          </Button>
          <Button size="xs" type="submit" color="blue" leftSection={<Kbd size="xs" c="blue.2">⌘S</Kbd>}>
            {mode === "create" ? "保存" : "更新"}
          </Button>
        </Group>
      </form>
    </Box>
  );
}

