// Uses of the page API's declarations (ui/wrenfold-shell.d.ts): those the
// shell answers must compile, and each marked @ts-expect-error is one the
// shell refuses (or answers otherwise), which the declarations must refuse
// too. tsc fails on a marked line that compiles.

async function pageApiUses(shell: WrenfoldShell.Bridge): Promise<void> {
  // Answers have their commands' types.
  const version: string = await shell.invoke("app_version");
  const progress: WrenfoldShell.UpdateProgress = await shell.invoke("update_status");
  const phase: "idle" | "checking" | "downloading" | "verifying" | "installing" = progress.phase;
  const size: { width: number; height: number } = await shell.invoke("window_inner_size", { label: "main" });
  const monitor = await shell.invoke("window_current_monitor");
  const scale: number | undefined = monitor?.work_area.size.width;
  const folder: string = await shell.invoke("path_folder", { folder: "downloads" });
  const bundle: string | null = await shell.invoke("app_bundle_type");
  await shell.invoke("check_update", {});
  void [version, phase, size, scale, folder, bundle];

  // @ts-expect-error: no such command.
  await shell.invoke("app_versoin");
  // @ts-expect-error: the shell's own commands take no arguments.
  await shell.invoke("restart_core", { now: true });
  // @ts-expect-error: path_folder needs its folder.
  await shell.invoke("path_folder");
  // @ts-expect-error: not a folder the shell knows.
  await shell.invoke("path_folder", { folder: "music" });
  // @ts-expect-error: the label is a string.
  await shell.invoke("window_title", { label: 1 });
  // @ts-expect-error: window commands take only a label.
  await shell.invoke("window_state", { window: "main" });
  // @ts-expect-error: the version is text.
  const wrong: number = await shell.invoke("app_version");
  void wrong;

  // The shell's event has its payload's type; events between pages carry JSON.
  const id: number = await shell.listen("desktop-update-progress", (record) => {
    const downloaded: number | undefined = record.downloaded;
    // @ts-expect-error: a progress record has no such field.
    void record.percent;
    void downloaded;
  });
  await shell.unlisten("desktop-update-progress", id);
  await shell.listen("reader:page-turned", (payload) => void payload);
  await shell.emit("reader:page-turned", { page: 3, of: [1, 2, "x", null] });
  await shell.emit("reader:ping");
  // @ts-expect-error: a payload is JSON, not a function.
  await shell.emit("reader:ping", () => 1);
  // @ts-expect-error: unlisten takes the id listen answered.
  await shell.unlisten("desktop-update-progress", "1");

  // Outside the shell's window there is no bridge.
  // @ts-expect-error: possibly undefined.
  await window.wrenfoldShell.invoke("app_version");
  await window.wrenfoldShell?.invoke("app_version");
}
void pageApiUses;
