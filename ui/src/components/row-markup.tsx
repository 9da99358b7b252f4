import type { CSSProperties, ReactNode } from "react";
import { Badge, Group, Table, Text } from "@mantine/core";

/*
 * The markup that Mantine's Table.Tr, Table.Td, Group, Text and Badge give the list's rows, written
 * out as plain elements with the library's own classes and variables: a page repeats them a hundred
 * times, and the components resolve the theme and their style props again at every render. The
 * tests hold each piece to the library's output, so the rows keep its look.
 */
const TR = `${Table.classes.tr} mantine-Table-tr`;
const TD = `${Table.classes.td} mantine-Table-td`;
const GROUP = `${Group.classes.root} mantine-Group-root`;
const TEXT = `mantine-focus-auto ${Text.classes.root} mantine-Text-root`;
const BADGE = `${Badge.classes.root} mantine-Badge-root`;
const BADGE_LABEL = `${Badge.classes.label} mantine-Badge-label`;

/** For a row's buttons and pills: the library's positioning and clipping that the rows never need
 * left out (see index.css). */
export const ROW_CONTROL = "row-control";

const SELECTED: CSSProperties = { background: "var(--mantine-color-blue-light)" };
const HIDDEN: CSSProperties = { display: "none" };

/** A body row of a table that highlights rows on hover; a selected row has a light blue ground. A
 * hidden row is no row of the list (its `hidden` attribute tells the table's tooltip so). */
export function RowTr({ selected, hidden = false, children }: { selected: boolean; hidden?: boolean; children: ReactNode }) {
  return (
    <tr className={TR} data-with-row-border data-hover hidden={hidden} data-testid={hidden ? undefined : "browser-row"} style={hidden ? HIDDEN : selected ? SELECTED : undefined}>
      {children}
    </tr>
  );
}

export function Td({ children }: { children?: ReactNode }) {
  return <td className={TD}>{children}</td>;
}

const groupLayout = (gap: string, justify: string, wrap: string) =>
  ({ "--group-gap": gap, "--group-align": "center", "--group-justify": justify, "--group-wrap": wrap }) as CSSProperties;
const GAP_4 = "calc(0.25rem * var(--mantine-scale))";

/** `<Group gap="xs" wrap="nowrap">` */
export const PROXY_LINE = groupLayout("var(--mantine-spacing-xs)", "flex-start", "nowrap");
/** `<Group gap={4} justify="center">` */
export const TAG_PILLS = groupLayout(GAP_4, "center", "wrap");
/** `<Group gap={4} justify="center" wrap="nowrap">` */
export const ACTION_BUTTONS = groupLayout(GAP_4, "center", "nowrap");

export function CellGroup({ layout, children }: { layout: CSSProperties; children: ReactNode }) {
  return (
    <div style={layout} className={GROUP}>
      {children}
    </div>
  );
}

const SMALL_FILLING_TEXT = { "--text-fz": "var(--mantine-font-size-sm)", "--text-lh": "var(--mantine-line-height-sm)", flex: 1 } as CSSProperties;

/** `<Text size="sm" style={{ flex: 1 }} truncate>`: small text taking the free width, cut with an ellipsis. */
export function FillingText({ children }: { children: ReactNode }) {
  return (
    <p style={SMALL_FILLING_TEXT} className={TEXT} data-size="sm" data-truncate="end">
      {children}
    </p>
  );
}

const BADGE_BORDER = "calc(0.0625rem * var(--mantine-scale)) solid transparent";
const TAG_PILL = {
  "--badge-radius": "var(--mantine-radius-xl)",
  "--badge-bg": "var(--mantine-color-blue-light)",
  "--badge-color": "var(--mantine-color-blue-light-color)",
  "--badge-bd": BADGE_BORDER,
  textTransform: "none",
} as CSSProperties;
const BLUE_BADGE = {
  "--badge-bg": "var(--mantine-color-blue-filled)",
  "--badge-color": "var(--mantine-color-white)",
  "--badge-bd": BADGE_BORDER,
  textTransform: "none",
} as CSSProperties;

/** `<Badge variant="light" radius="xl" tt="none" data-testid="tag-pill">` */
export function TagPill({ children }: { children: ReactNode }) {
  return (
    <div style={TAG_PILL} className={`${ROW_CONTROL} ${BADGE}`} data-variant="light" data-testid="tag-pill">
      <span className={BADGE_LABEL}>{children}</span>
    </div>
  );
}

/** `<Badge color="blue" tt="none">` */
export function BlueBadge({ children }: { children: ReactNode }) {
  return (
    <div style={BLUE_BADGE} className={`${ROW_CONTROL} ${BADGE}`}>
      <span className={BADGE_LABEL}>{children}</span>
    </div>
  );
}
