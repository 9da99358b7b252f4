import { invoke } from "../invoke";

/** Whether the path exists; the host answers only for paths the user has picked in a dialog. */
export function exists(path: string): Promise<boolean> {
  return invoke<boolean>("plugin:fs|exists", { path });
}
