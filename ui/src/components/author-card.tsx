import { useEffect, useRef, useState } from "react";
import { ActionIcon, Badge, Box, Group, Text, Tooltip } from "@mantine/core";
import { IconBrandGithub, IconCheck, IconCopy, IconMessage } from "@tabler/icons-react";
import { AUTHOR_NAME, AUTHOR_QQ_NUMBER } from "../constants";
import { usePlayableSource } from "../playable-source";

export interface AuthorCardProps {
  name?: string;
  qqNumber?: string;
  badgeText?: string;
  videoSrc?: string;
}

const COPIED_MS = 2000;
const TRANSITION = "0.3s ease";
const GLASS = "rgba(255, 255, 255, 0.15)";
const GLASS_HOVER = "rgba(255, 255, 255, 0.25)";

/** The contact card over a looping background video. */
export function AuthorCard({
  name = AUTHOR_NAME,
  qqNumber = AUTHOR_QQ_NUMBER,
  badgeText = "作者",
  videoSrc = "/bg20254151514441.mp4",
}: AuthorCardProps) {
  const playableVideo = usePlayableSource(videoSrc);
  const [hovered, setHovered] = useState(false);
  const [copied, setCopied] = useState(false);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => () => clearTimeout(copiedTimer.current), []);

  const copyNumber = () => {
    navigator.clipboard
      ?.writeText(qqNumber)
      .then(() => {
        clearTimeout(copiedTimer.current);
        setCopied(true);
        copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
      })
      .catch(() => {
        // A refused clipboard leaves the card as it was.
      });
  };

  const glass = hovered ? GLASS_HOVER : GLASS;

  return (
    <Box
      data-testid="author-card"
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      style={{
        position: "relative",
        maxWidth: 400,
        height: 180,
        margin: "0 auto",
        borderRadius: 12,
        overflow: "hidden",
      }}
    >
      <video
        src={playableVideo}
        autoPlay
        loop
        muted
        playsInline
        style={{ position: "absolute", inset: 0, width: "100%", height: "100%", objectFit: "cover" }}
      />
      <Box
        style={{
          position: "absolute",
          inset: 0,
          background: "linear-gradient(to bottom, rgba(0, 0, 0, 0.3), rgba(0, 0, 0, 0.7))",
        }}
      />
      <Box
        style={{
          position: "relative",
          height: "100%",
          padding: 24,
          display: "flex",
          flexDirection: "column",
          justifyContent: "space-between",
        }}
      >
        <Group justify="space-between" wrap="nowrap">
          <Group gap="sm" wrap="nowrap">
            <Box
              style={{
                width: 42,
                height: 42,
                borderRadius: "50%",
                display: "flex",
                alignItems: "center",
                justifyContent: "center",
                background: glass,
                backdropFilter: "blur(4px)",
                transition: `background ${TRANSITION}`,
              }}
            >
              <IconBrandGithub
                size={24}
                color="white"
                style={{ transform: hovered ? "scale(1.1)" : "scale(1)", transition: `transform ${TRANSITION}` }}
              />
            </Box>
            <div>
              <Text size="xl" c="white" fw={600}>
                {name}
              </Text>
              <Text size="sm" c="rgba(255, 255, 255, 0.8)">
                Developer
              </Text>
            </div>
          </Group>
          <Badge
            size="lg"
            variant="filled"
            style={{ background: glass, color: "white", transition: `background ${TRANSITION}` }}
          >
            {badgeText}
          </Badge>
        </Group>
        <Group
          gap="sm"
          wrap="nowrap"
          style={{
            padding: 16,
            borderRadius: 12,
            background: "rgba(0, 0, 0, 0.4)",
            backdropFilter: "blur(8px)",
            opacity: hovered ? 1 : 0.9,
            transition: `opacity ${TRANSITION}`,
          }}
        >
          <IconMessage size={20} color="white" />
          <Text c="white" style={{ flex: 1 }}>
            QQ: {qqNumber}
          </Text>
          <Tooltip label={copied ? "已复制!" : "复制"} position="top" withArrow>
            <ActionIcon
              radius="xl"
              variant={copied ? "filled" : "subtle"}
              color={copied ? "teal" : "gray"}
              onClick={copyNumber}
              aria-label={copied ? "已复制!" : "复制"}
            >
              {copied ? <IconCheck size={16} /> : <IconCopy size={16} color="white" />}
            </ActionIcon>
          </Tooltip>
        </Group>
      </Box>
    </Box>
  );
}
