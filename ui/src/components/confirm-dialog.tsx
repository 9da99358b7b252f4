import { Text } from "@mantine/core";
import { modals } from "@mantine/modals";
import type { ReactNode } from "react";

export interface ConfirmOptions {
  title: ReactNode;
  body: ReactNode;
  confirmLabel: string;
  cancelLabel: string;
  confirmColor?: string;
  onConfirm?: () => void | Promise<void>;
  onCancel?: () => void;
}

/**
 * The shared confirm dialog of the modal manager. The buttons close the dialog and then run their
 * action; closing it any other way (close mark, click beside it, Esc) runs neither.
 */
export function openConfirm({ title, body, confirmLabel, cancelLabel, confirmColor, onConfirm, onCancel }: ConfirmOptions) {
  modals.openConfirmModal({
    title,
    centered: true,
    children: typeof body === "string" ? <Text size="sm">{body}</Text> : body,
    labels: { confirm: confirmLabel, cancel: cancelLabel },
    confirmProps: confirmColor ? { color: confirmColor } : undefined,
    onConfirm: () => {
      void onConfirm?.();
    },
    onCancel: () => onCancel?.(),
  });
}
