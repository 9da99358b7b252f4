import { Button } from "@mantine/core";

export const component = () => <Button m="md">浏览器Vantorel</Button>;
