import { useEffect, useState } from "react";
import { Container } from "@mantine/core";
import { useNavigate } from "@tanstack/react-router";
import { AlertNotify } from "../components/alert-notify";
import { BrowserForm } from "../components/browser-form";
import { useBrowsers } from "../hooks/use-browsers";
import type { BrowserFormValues } from "../types";

export function BrowserCreatePage() {
  const { getLastId, addBrowser } = useBrowsers();
  const navigate = useNavigate();
  const [lastId, setLastId] = useState(0);

  useEffect(() => {
    let current = true;
    void getLastId().then((count) => current && setLastId(count));
    return () => {
      current = false;
    };
  }, [getLastId]);

  const handleSubmit = async (values: BrowserFormValues) => {
    try {
      await addBrowser(values);
    } catch {
      AlertNotify.error("浏览器配置添加失败");
      return;
    }
    AlertNotify.success("浏览器配置添加成功");
    await navigate({ to: "/" });
  };

  return (
    <Container size="sm">
      <BrowserForm mode="create" lastId={lastId} onSubmit={handleSubmit} />
    </Container>
  );
}

export const component = BrowserCreatePage;
