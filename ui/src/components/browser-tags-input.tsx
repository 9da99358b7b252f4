import { useMemo, useState, type KeyboardEvent } from "react";
import { Paper, Pill, PillsInput, Text, UnstyledButton } from "@mantine/core";
import { checkNewTag, readStoredSuggestions, visibleSuggestions } from "../lib/tag-rules";

export interface BrowserTagsInputProps {
  label?: string;
  initialTags?: string[];
  onChange?: (tags: string[]) => void;
  placeholder?: string;
  storageKey?: string;
}

export function BrowserTagsInput({
  label,
  initialTags = [],
  onChange,
  placeholder = "输入标签，按Enter添加...",
  storageKey = "browserTags",
}: BrowserTagsInputProps) {
  const [tags, setTags] = useState<string[]>(initialTags);
  const [typed, setTyped] = useState("");
  // Read once per page visit; the list page keeps the stored key up to date.
  const [suggestions, setSuggestions] = useState<string[]>(() => readStoredSuggestions(storageKey));
  const [opened, setOpened] = useState(false);
  const [highlight, setHighlight] = useState(-1);
  const [error, setError] = useState<string | null>(null);

  const entries = useMemo(() => visibleSuggestions(suggestions, tags, typed), [suggestions, tags, typed]);
  const listShown = opened && entries.length > 0;

  const close = () => {
    setOpened(false);
    setHighlight(-1);
  };

  const addTag = (text: string) => {
    const check = checkNewTag(text, tags);
    if (check === null) return;
    if ("error" in check) {
      setError(check.error);
      close();
      return;
    }
    const next = [...tags, check.tag];
    setError(null);
    setTags(next);
    setSuggestions((current) => (current.includes(check.tag) ? current : [...current, check.tag]));
    setTyped("");
    close();
    onChange?.(next);
  };

  const removeTag = (index: number) => {
    const next = tags.filter((_, i) => i !== index);
    setTags(next);
    onChange?.(next);
  };

  const changeTyped = (text: string) => {
    setTyped(text);
    setError(null);
    setHighlight(-1);
    if (text.trim() !== "") setOpened(true);
    else if (visibleSuggestions(suggestions, tags, text).length === 0) setOpened(false);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    const hasText = typed.trim() !== "";
    switch (event.key) {
      case "ArrowDown":
      case "ArrowUp": {
        event.preventDefault();
        setOpened(true);
        if (entries.length === 0) return;
        const step = event.key === "ArrowDown" ? 1 : -1;
        setHighlight((current) =>
          current < 0 ? (step > 0 ? 0 : entries.length - 1) : (current + step + entries.length) % entries.length,
        );
        return;
      }
      case "Enter":
        if (listShown && highlight >= 0 && highlight < entries.length) {
          event.preventDefault();
          addTag(entries[highlight].value);
        } else if (hasText) {
          event.preventDefault();
          addTag(typed);
        }
        return;
      case ",":
        if (hasText && !(listShown && highlight >= 0)) {
          event.preventDefault();
          addTag(typed);
        }
        return;
      case "Backspace":
        if (typed === "" && tags.length > 0) removeTag(tags.length - 1);
        return;
      case "Escape":
        if (listShown) {
          event.stopPropagation();
          close();
        }
        return;
    }
  };

  return (
    <div>
      <PillsInput size="xs" label={label} error={error} onClick={() => entries.length > 0 && setOpened(true)}>
        <Pill.Group>
          {tags.map((tag, index) => (
            <Pill key={`${tag}-${index}`} withRemoveButton onRemove={() => removeTag(index)}>
              {tag}
            </Pill>
          ))}
          <PillsInput.Field
            value={typed}
            placeholder={placeholder}
            onChange={(event) => changeTyped(event.currentTarget.value)}
            onFocus={() => entries.length > 0 && setOpened(true)}
            onBlur={close}
            onKeyDown={onKeyDown}
            aria-label={label ?? "标签"}
          />
        </Pill.Group>
      </PillsInput>
      {listShown && (
        <Paper withBorder shadow="sm" mt={4} p={4} role="listbox" data-testid="tag-suggestions">
          {entries.map((entry, index) => (
            <UnstyledButton
              key={`${entry.isNew ? "new" : "s"}-${entry.value}`}
              role="option"
              aria-selected={index === highlight}
              display="block"
              w="100%"
              px="xs"
              py={4}
              bg={index === highlight ? "var(--mantine-color-gray-1)" : undefined}
              onMouseDown={(event) => {
                // Keeps the focus in the field.
                event.preventDefault();
                addTag(entry.value);
              }}
            >
              <Text size="xs" c={entry.isNew ? "blue" : undefined}>
                {entry.value}
              </Text>
            </UnstyledButton>
          ))}
        </Paper>
      )}
    </div>
  );
}
