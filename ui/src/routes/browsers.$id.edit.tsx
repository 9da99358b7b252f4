import { useEffect, useState } from "react";
import { Container, Text } from "@mantine/core";
import { getRouteApi, useNavigate } from "@tanstack/react-router";
import { AlertNotify } from "../components/alert-notify";
import { BrowserForm } from "../components/browser-form";
import { useBrowsers } from "../hooks/use-browsers";
import { failureMessage, withoutPassword } from "../lib/failure";
import type { BrowserConfig, BrowserFormValues } from "../types";

/** The form's starting values for a stored row. */
export function editValuesOf(row: BrowserConfig): BrowserFormValues {
  const values: BrowserFormValues = {
    name: row.name,
    engine: row.engine,
    useProxy: !!row.host,
    protocol: row.protocol,
    host: row.host,
    port: row.port,
    tag: row.tag,
    tags: row.tag ? row.tag.split(",") : [],
    default_url: row.default_url,
    browser_debug_port: row.browser_debug_port,
  };
  if (row.username) values.username = row.username;
  if (row.password) values.password = row.password;
  return values;
}

export function BrowserEditPage({ id }: { id: string }) {
  const { getBrowserDetail, updateBrowser } = useBrowsers();
  const navigate = useNavigate();
  const [values, setValues] = useState<BrowserFormValues | null>(null);

  useEffect(() => {
    let current = true;
    setValues(null);
    void getBrowserDetail(id).then((row) => {
      if (!current) return;
      if (!row) {
        AlertNotify.error("加载失败,未找到代理配置");
        void navigate({ to: "/" });
        return;
      }
      setValues(editValuesOf(row));
    });
    return () => {
      current = false;
    };
  }, [id, getBrowserDetail, navigate]);

  if (!values) return <Text p="md">Loading...</Text>;
  console.log(withoutPassword(values));

  const handleSubmit = async (submitted: BrowserFormValues) => {
    try {
      await updateBrowser(id, submitted);
    } catch (failure) {
      console.error("[BROWSER] Update failed:", { id, error: failure, message: failureMessage(failure), data: withoutPassword(submitted) });
      AlertNotify.error("代理配置更新失败");
      return;
    }
    AlertNotify.success("代理配置更新成功");
    await navigate({ to: "/" });
  };

  return (
    <Container size="sm">
      <BrowserForm key={id} mode="edit" onSubmit={handleSubmit} initialValues={values} />
    </Container>
  );
}

const editRoute = getRouteApi("/browsers/$id/edit");

/** The route's view: the edit page of the row named by the path. */
function BrowsersIdEditView() {
  const { id } = editRoute.useParams();
  return <BrowserEditPage id={id} />;
}

export const component = BrowsersIdEditView;
