import { useEffect, useState, type RefObject } from "react";
import { Tooltip } from "@mantine/core";

/** A control inside the container names its tooltip in this attribute. */
export const TOOLTIP_LABEL = "data-tooltip";

interface Shown {
  target: HTMLElement;
  label: string;
  opened: boolean;
}

/**
 * One tooltip for every labelled control inside `container`, shown while the mouse is over one of
 * them, as a tooltip of each control's own would be: a page of rows mounts one tooltip instead of
 * several per row. The label is read again when the control changes it, and the tooltip goes with
 * the control or when its row is hidden.
 */
export function HoverTooltip({ container }: { container: RefObject<HTMLElement | null> }) {
  const [shown, setShown] = useState<Shown | null>(null);

  useEffect(() => {
    const root = container.current;
    if (!root) return;
    let current: HTMLElement | null = null;
    // Escape closes the tooltip until the mouse leaves that control.
    let dismissed: HTMLElement | null = null;

    const labelled = (node: EventTarget | null) => {
      const found = node instanceof Element ? node.closest<HTMLElement>(`[${TOOLTIP_LABEL}]`) : null;
      return found && root.contains(found) ? found : null;
    };

    const update = () => {
      if (current && !(current.isConnected && current.hasAttribute(TOOLTIP_LABEL) && !current.closest("[hidden]"))) current = null;
      if (current && current !== dismissed) {
        const target = current;
        const label = target.getAttribute(TOOLTIP_LABEL)!;
        setShown((last) => (last?.opened && last.target === target && last.label === label ? last : { target, label, opened: true }));
        // While open, a new label or the control's removal or hiding shows at once, without a move of the mouse.
        watch.observe(root, { subtree: true, childList: true, attributeFilter: [TOOLTIP_LABEL, "hidden"] });
      } else {
        // The closing tooltip fades out where it was, with its last label.
        setShown((last) => (last?.opened ? { ...last, opened: false } : last));
        watch.disconnect();
      }
    };
    const watch = new MutationObserver(update);

    const follow = (target: HTMLElement | null) => {
      if (target === current) return;
      current = target;
      dismissed = null;
      update();
    };
    // Touch does not open a tooltip, as with the library's own hover handling.
    const over = (event: PointerEvent) => event.pointerType !== "touch" && follow(labelled(event.target));
    const out = (event: PointerEvent) => follow(labelled(event.relatedTarget));
    const escape = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || !current) return;
      dismissed = current;
      update();
    };

    root.addEventListener("pointerover", over);
    root.addEventListener("pointerout", out);
    document.addEventListener("keydown", escape);
    return () => {
      watch.disconnect();
      root.removeEventListener("pointerover", over);
      root.removeEventListener("pointerout", out);
      document.removeEventListener("keydown", escape);
    };
  }, [container]);

  // Mounted from the start, so that a first opening fades in as every later one does; it opens and
  // closes only as above, none of the library's own hover handling.
  return (
    <Tooltip
      target={shown?.target ?? container}
      label={shown?.label}
      opened={shown?.opened ?? false}
      events={{ hover: false, focus: false, touch: false }}
    />
  );
}
