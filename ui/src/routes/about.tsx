import { useEffect, useRef, useState } from "react";
import axios, { type AxiosInstance } from "axios";
import { Accordion, Badge, Box, Button, Divider, Group, Paper, Stack, Text, Title } from "@mantine/core";
import { IconCircleCheck, IconDownload, IconHeartFilled } from "@tabler/icons-react";
import { AlertNotify } from "../components/alert-notify";
import { AuthorCard } from "../components/author-card";
import { openConfirm } from "../components/confirm-dialog";
import { ADVERT_TEXT, ADVERT_URL, APP_SLUG, UPDATE_SERVER_URL } from "../constants";
import { useConfetti } from "../hooks/use-confetti";
import { invoke } from "../invoke";
import { nativeOpen } from "../native-commands";
import { getVersion } from "../plugins/app";

export interface UpdateInfo {
  appVersion: string;
  downloadUrl: string;
}

export const FEATURE_ITEMS = [
  "支持 Chrome, 每个实例独立的用户数据",
  "可配置 HTTP/HTTPS/SOCKS5 代理，支持代理认证",
  "轻量高效，占用资源少，性能表现出色",
  "本软件除更新外不会发起任何网络请求，请放心使用",
];

export const DISCLAIMER_ITEMS = [
  "本软件/服务仅供学习研究和合法合规使用，严禁用于任何违反中华人民共和国法律法规的活动",
  "用户在使用本软件/服务过程中的所有行为及其后果由用户自行承担全部法律责任，与开发者、运营方无关",
  "严禁使用本软件/服务制作、复制、发布、传播法律法规禁止的内容，包括但不限于危害国家安全、泄露国家秘密等信息",
  "您下载、安装、使用本软件/服务即视为已充分阅读、理解并同意接受本声明的全部内容",
];

// Shown until the app service names the running version.
const PLACEHOLDER_VERSION = "1.1.0";

export function createUpdateClient(): AxiosInstance {
  return axios.create({ baseURL: UPDATE_SERVER_URL });
}

/**
 * Asks the update server about the given version. A status outside 200-299 is how the
 * server says there is nothing newer; it fails like an unreachable server.
 */
export async function checkUpdate(version: string): Promise<UpdateInfo> {
  // The client joins base and path with one slash, dropping the base's trailing slash(es).
  const response = await createUpdateClient().get<UpdateInfo>(`/app/${APP_SLUG}/update/${version}`);
  return response.data;
}

export function AboutAccordion() {
  return (
    <Accordion variant="filled" chevronPosition="left" defaultValue="author">
      <Accordion.Item value="function">
        <Accordion.Control>功能特点</Accordion.Control>
        <Accordion.Panel>
          <Stack>
            {FEATURE_ITEMS.map((item) => (
              <Group key={item} gap="xs" align="center" wrap="nowrap">
                <IconCircleCheck size={18} color="#228be6" />
                <Text size="sm">{item}</Text>
              </Group>
            ))}
          </Stack>
        </Accordion.Panel>
      </Accordion.Item>
      <Divider />
      <Accordion.Item value="disclaimer">
        <Accordion.Control>免责声明</Accordion.Control>
        <Accordion.Panel>
          {DISCLAIMER_ITEMS.map((item) => (
            <Text key={item} size="sm">
              {item}
            </Text>
          ))}
        </Accordion.Panel>
      </Accordion.Item>
      <Divider />
      <Accordion.Item value="author">
        <Accordion.Control>联系作者</Accordion.Control>
        <Accordion.Panel>
          <Text size="sm" mb="sm">
            如果您在使用过程中遇到了什么问题，或者有更好的建议，请联系我们
          </Text>
          <AuthorCard />
        </Accordion.Panel>
      </Accordion.Item>
      <Divider
        my="xs"
        labelPosition="center"
        label={
          <>
            <IconHeartFilled size="0.7rem" color="#fa5252" style={{ marginRight: 4 }} />
            <Text size="xs">感谢您的支持和反馈</Text>
          </>
        }
      />
    </Accordion>
  );
}

export function AboutPage() {
  const [version, setVersion] = useState(PLACEHOLDER_VERSION);
  const advertButton = useRef<HTMLButtonElement>(null);
  const { triggerConfetti } = useConfetti(advertButton);

  useEffect(() => {
    let live = true;
    getVersion()
      .then((answer) => {
        if (live) setVersion(answer);
      })
      .catch(() => {
        // The placeholder stays.
      });
    return () => {
      live = false;
    };
  }, []);

  const handleCheckUpdate = async () => {
    AlertNotify.info("正在检查更新，请稍候...", { duration: 3000 });
    let info: UpdateInfo;
    try {
      info = await checkUpdate(version);
    } catch (error) {
      console.error("[About] Update check failed:", error);
      AlertNotify.success("您已是最新版本，无需更新");
      return;
    }
    const offered = info?.appVersion ?? "";
    const downloadUrl = info?.downloadUrl;
    openConfirm({
      title: "更新提示",
      body: `发现新版本 ${offered}，是否更新？`,
      confirmLabel: "更新",
      cancelLabel: "稍后",
      onConfirm: () => {
        // A reply without an address offers nothing to open.
        if (typeof downloadUrl === "string" && downloadUrl !== "") {
          nativeOpen(downloadUrl).catch(() => {});
        }
      },
    });
  };

  const handleAdvert = () => {
    triggerConfetti();
    invoke("native_open", { url: ADVERT_URL }).catch(() => {});
  };

  return (
    <Box p={16}>
      <Group justify="space-between" align="center" mb={16}>
        <Title order={2}>关于</Title>
        <Group gap="sm">
          <Badge variant="light" color="blue">
            版本 {version}
          </Badge>
          <Button size="sm" variant="light" leftSection={<IconDownload size={14} />} onClick={handleCheckUpdate}>
            检查更新
          </Button>
        </Group>
      </Group>
      <Paper bg="white" shadow="sm" p="md" mb={16}>
        <AboutAccordion />
      </Paper>
      <Paper bg="gray.0" p="sm" radius="sm">
        <Group justify="space-between" wrap="nowrap">
          <Text size="xs" c="dimmed">
            {ADVERT_TEXT}
          </Text>
          <Button ref={advertButton} size="xs" variant="light" onClick={handleAdvert}>
            了解更多
          </Button>
        </Group>
      </Paper>
    </Box>
  );
}

export const component = AboutPage;
