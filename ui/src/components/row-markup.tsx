import type { ChangeEventHandler, CSSProperties, MouseEventHandler, ReactNode } from "react";
import { ActionIcon, Badge, Button, Checkbox, Group, Table, Text, UnstyledButton } from "@mantine/core";

/*
 * The markup that Mantine's Table.Tr, Table.Td, Group, Text, Badge, Checkbox, ActionIcon and Button
 * give the list's rows, written out as plain elements with the library's own classes and variables:
 * a page repeats them a hundred times, and the components resolve the theme and their style props
 * again at every render. The variables that the components set inline are set by classes of
 * index.css instead: the engine resolves an element with a style attribute on its own, while
 * elements with the same classes share the work, which takes about a third off rows coming back
 * after a search. The tests hold each piece, with those classes' rules put back inline, to the
 * library's output, so the rows keep its look.
 */
const TR = `${Table.classes.tr} mantine-Table-tr`;
const TD = `${Table.classes.td} mantine-Table-td`;
const GROUP = `${Group.classes.root} mantine-Group-root`;
const TEXT = `mantine-focus-auto ${Text.classes.root} mantine-Text-root`;
const BADGE = `${Badge.classes.root} mantine-Badge-root`;
const BADGE_LABEL = `${Badge.classes.label} mantine-Badge-label`;
const UNSTYLED_BUTTON = `${UnstyledButton.classes.root} mantine-UnstyledButton-root`;
const ACTION_ICON = `mantine-focus-auto mantine-active row-control row-icon ${ActionIcon.classes.root} mantine-ActionIcon-root ${UNSTYLED_BUTTON}`;
const ACTION_ICON_ICON = `${ActionIcon.classes.icon} mantine-ActionIcon-icon`;
const BUTTON = `row-control row-check ${Button.classes.root} mantine-Button-root ${UNSTYLED_BUTTON}`;
const BUTTON_INNER = `${Button.classes.inner} mantine-Button-inner`;
const BUTTON_LABEL = `${Button.classes.label} mantine-Button-label`;
// The check box's own root class is hidden behind its inline input's, which give its frame.
const CHECKBOX = `row-checkbox m_bf2d988c mantine-Checkbox-root ${Checkbox.classes.root} mantine-Checkbox-root`;
const CHECKBOX_BODY = `${Checkbox.classes.body} mantine-Checkbox-body`;
const CHECKBOX_INNER = `${Checkbox.classes.inner} mantine-Checkbox-inner`;
const CHECKBOX_INPUT = `mantine-focus-auto ${Checkbox.classes.input} mantine-Checkbox-input`;
const CHECKBOX_LABEL_WRAPPER = `${Checkbox.classes.labelWrapper} mantine-Checkbox-labelWrapper`;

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

/** `<Group gap="xs" wrap="nowrap">` */
export const PROXY_LINE = "row-proxy-line";
/** `<Group gap={4} justify="center">` */
export const TAG_PILLS = "row-tag-pills";
/** `<Group gap={4} justify="center" wrap="nowrap">` */
export const ACTION_BUTTONS = "row-action-buttons";

export function CellGroup({ layout, children }: { layout: string; children: ReactNode }) {
  return <div className={`${layout} ${GROUP}`}>{children}</div>;
}

/** `<Text size="sm" style={{ flex: 1 }} truncate>`: small text taking the free width, cut with an ellipsis. */
export function FillingText({ children }: { children: ReactNode }) {
  return (
    <p className={`row-filling-text ${TEXT}`} data-size="sm" data-truncate="end">
      {children}
    </p>
  );
}

/** `<Badge variant="light" radius="xl" tt="none" data-testid="tag-pill">` */
export function TagPill({ children }: { children: ReactNode }) {
  return (
    <div className={`${ROW_CONTROL} row-tag-pill ${BADGE}`} data-variant="light" data-testid="tag-pill">
      <span className={BADGE_LABEL}>{children}</span>
    </div>
  );
}

const AS_TYPED: CSSProperties = { textTransform: "none" };

/** `<Badge color="blue" tt="none">`; its case stays inline, where the page's tests look for it. */
export function BlueBadge({ children }: { children: ReactNode }) {
  return (
    <div style={AS_TYPED} className={`${ROW_CONTROL} row-blue-badge ${BADGE}`}>
      <span className={BADGE_LABEL}>{children}</span>
    </div>
  );
}

export type IconColor = "blue" | "red" | "gray";

export type Glyph = "play" | "stop" | "pencil" | "trash";

/** The icon set's `<IconPlayerPlay size={16} />` and its siblings, which index.css draws on the
 * button's own icon span in the colour of the text. */
const iconSpan = (glyph: Glyph) => <span className={`row-glyph row-glyph-${glyph} ${ACTION_ICON_ICON}`} />;

interface RowIconProps {
  color: IconColor;
  glyph: Glyph;
  label?: string;
  onClick?: MouseEventHandler;
}

/** `<ActionIcon className="row-control" size="sm" variant="subtle" color={color} aria-label={label} data-tooltip={label}>` with the glyph's icon */
export function RowIcon({ color, glyph, label, onClick }: RowIconProps) {
  return (
    <button className={`${ACTION_ICON} row-icon-${color}`} data-variant="subtle" data-size="sm" type="button" aria-label={label} data-tooltip={label} onClick={onClick}>
      {iconSpan(glyph)}
    </button>
  );
}

/** The same as a `span` (`component="span"`), for inside a link. */
export function RowIconSpan({ color, glyph }: { color: IconColor; glyph: Glyph }) {
  return (
    <span className={`${ACTION_ICON} row-icon-${color}`} data-variant="subtle" data-size="sm">
      {iconSpan(glyph)}
    </span>
  );
}

export type CheckColor = "blue" | "green" | "red";

interface RowButtonProps {
  color: CheckColor;
  disabled: boolean;
  tooltip: string;
  onClick: MouseEventHandler;
  children: ReactNode;
}

/** `<Button className="row-control" size="compact-xs" miw={50} color={color} disabled={disabled} data-tooltip={tooltip}>` */
export function RowButton({ color, disabled, tooltip, onClick, children }: RowButtonProps) {
  return (
    <button
      className={`${disabled ? "mantine-focus-auto" : "mantine-focus-auto mantine-active"} ${BUTTON} row-check-${color}`}
      data-size="compact-xs"
      data-disabled={disabled || undefined}
      type="button"
      disabled={disabled}
      data-tooltip={tooltip}
      onClick={onClick}
    >
      <span className={BUTTON_INNER}>
        <span className={BUTTON_LABEL}>{children}</span>
      </span>
    </button>
  );
}

// Made once, as it never changes.
const CHECK_ICON = (
  <svg viewBox="0 0 10 7" fill="none" xmlns="http://www.w3.org/2000/svg" aria-hidden="true" className={`${Checkbox.classes.icon} mantine-Checkbox-icon`}>
    <path
      d="M4 4.586L1.707 2.293A1 1 0 1 0 .293 3.707l3 3a.997.997 0 0 0 1.414 0l5-5A1 1 0 1 0 8.293.293L4 4.586z"
      fill="currentColor"
      fillRule="evenodd"
      clipRule="evenodd"
    />
  </svg>
);

/** `<Checkbox aria-label={label} checked={checked} onChange={onChange}>`, without the id that nothing refers to. */
export function RowCheckbox({ label, checked, onChange }: { label: string; checked: boolean; onChange: ChangeEventHandler }) {
  return (
    <div className={CHECKBOX} data-variant="filled" data-label-position="right" data-checked={checked || undefined}>
      <div className={CHECKBOX_BODY}>
        <div className={CHECKBOX_INNER} data-label-position="right">
          <input className={CHECKBOX_INPUT} data-with-error-styles aria-label={label} type="checkbox" checked={checked} onChange={onChange} />
          {CHECK_ICON}
        </div>
        <div className={CHECKBOX_LABEL_WRAPPER} />
      </div>
    </div>
  );
}
