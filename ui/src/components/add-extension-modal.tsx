import { useEffect, useState, type FormEvent } from "react";
import { Button, Group, LoadingOverlay, Modal, Stack, TextInput } from "@mantine/core";
import { useForm } from "@mantine/form";
import { AlertNotify } from "./alert-notify";
import { useExtension } from "../hooks/use-extension";
import { failureMessage, failureNotice } from "../lib/failure";
import { open } from "../plugins/dialog";
import { exists } from "../plugins/fs";

export interface AddExtensionModalProps {
  opened: boolean;
  close: () => void;
}

interface ExtensionFormValues {
  name: string;
  path: string;
}

/**
 * Whether the folder is gone. The host answers only for folders the user picked in its
 * dialog, which is the only way to fill the field; when it refuses to answer, the picked
 * folder is taken as it is rather than blocking every registration.
 */
async function folderIsMissing(path: string): Promise<boolean> {
  try {
    return !(await exists(path));
  } catch (error) {
    console.warn("[Extensions] Path check failed:", error);
    return false;
  }
}

export function AddExtensionModal({ opened, close }: AddExtensionModalProps) {
  const { addExtension } = useExtension();
  const [adding, setAdding] = useState(false);
  const form = useForm<ExtensionFormValues>({
    initialValues: { name: "", path: "" },
    validate: {
      name: (value) => (value === "" ? "扩展名称不能为空" : null),
      path: (value) => (value === "" ? "请填写扩展路径" : null),
    },
  });

  // Every opening starts empty.
  const { reset } = form;
  useEffect(() => {
    if (!opened) reset();
  }, [opened, reset]);

  const chooseExtensionFolder = async () => {
    try {
      const folder = await open({ multiple: false, directory: true, title: "选择文件夹" });
      if (typeof folder === "string") form.setFieldValue("path", folder);
    } catch (error) {
      // Like a cancelled dialog: the field keeps what it had.
      console.error("[Extensions] Folder dialog failed:", error);
    }
  };

  const handleAddExtension = async (values: ExtensionFormValues) => {
    setAdding(true);
    try {
      await addExtension({ name: values.name, path: values.path });
      AlertNotify.success("扩展添加成功");
      close();
    } catch (error) {
      console.error("[Extensions] Add failed:", { error, message: failureMessage(error) });
      AlertNotify.error(failureNotice(error, "添加失败"));
    } finally {
      setAdding(false);
    }
  };

  const submit = async (event?: FormEvent) => {
    event?.preventDefault();
    const values = form.getValues();
    const { hasErrors, errors } = form.validate();
    const allErrors = { ...errors };
    if (values.path !== "" && (await folderIsMissing(values.path))) {
      allErrors.path = "扩展路径不存在";
    }
    if (hasErrors || allErrors.path) {
      form.setErrors(allErrors);
      return;
    }
    await handleAddExtension(values);
  };

  return (
    <Modal opened={opened} onClose={close} title="添加扩展" centered>
      <LoadingOverlay visible={adding} zIndex={1000} overlayProps={{ radius: "sm", blur: 2 }} />
      <form onSubmit={submit}>
        <Stack>
          <TextInput label="扩展名称" w="100%" {...form.getInputProps("name")} />
          <Group align="flex-end">
            <TextInput label="扩展路径" disabled style={{ flex: 1 }} {...form.getInputProps("path")} />
            <Button variant="light" color="blue" size="sm" onClick={chooseExtensionFolder}>
              选择文件夹
            </Button>
          </Group>
          <Group justify="flex-end">
            <Button type="submit" variant="light" color="blue" size="sm">
              添加
            </Button>
            <Button variant="light" color="gray" size="sm" onClick={close}>
              取消
            </Button>
          </Group>
        </Stack>
      </form>
    </Modal>
  );
}
