// The demo reader page.
#pragma once

#include <string_view>

namespace wrenfold::demo {

// The script needs window.wrenfoldShell; without it the page says so, disables the check button
// and stops. Inside the shell it asks app_version, shows it, then posts it to /shell-version with
// the token taken from the page's own query string, which the core's handler checks before
// printing the version. Progress records drive the buttons: cancel shows only while phase is
// downloading, check is enabled only when phase is missing or idle. The listener is registered
// before update_status is asked, so a record sent in between is not lost. The visit count lives in
// localStorage, per origin.
inline constexpr std::string_view kReaderPage = R"html(<!doctype html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<title>Wrenfold Reader</title>
<style>
  body { margin: 0; font-family: "Segoe UI", "Microsoft YaHei", "Noto Sans CJK SC", sans-serif;
         background: #fbfaf5; color: #304d40; }
  header { padding: 1rem 2rem; background: #304d40; color: #f6f5ee; display: flex;
           justify-content: space-between; align-items: center; }
  main { max-width: 760px; margin: 2rem auto; padding: 0 2rem; line-height: 1.8; }
  button { font: inherit; background: #304d40; color: #f6f5ee; border: none; border-radius: 8px;
           padding: 0.5rem 1.2rem; cursor: pointer; }
  button:disabled { opacity: 0.5; cursor: default; }
  #update-progress { font-family: Consolas, monospace; color: #5a6b60; }
</style>
</head>
<body>
<header>
  <strong>Wrenfold Reader（演示核心）</strong>
  <span>外壳版本 <span id="shell-version">…</span></span>
</header>
<main>
  <h1>阅读器</h1>
  <p>这是演示用的阅读器核心提供的页面。真正的阅读器核心在这里显示书籍与 OCR 结果。</p>
  <p>本页在此设备上已打开 <span id="visits">1</span> 次。</p>
  <p>
    <button id="check-update">检查更新</button>
    <button id="cancel-update" hidden>取消更新下载</button>
  </p>
  <p id="update-result"></p>
  <p id="update-progress"></p>
</main>
<script>
(function () {
  const shell = window.wrenfoldShell;
  const visits = Number(localStorage.getItem('visits') || 0) + 1;
  localStorage.setItem('visits', String(visits));
  document.getElementById('visits').textContent = String(visits);
  const result = document.getElementById('update-result');
  const progress = document.getElementById('update-progress');
  const check = document.getElementById('check-update');
  const cancel = document.getElementById('cancel-update');
  if (!shell) {
    document.getElementById('shell-version').textContent = '（不在外壳中）';
    check.disabled = true;
    return;
  }
  shell.invoke('app_version').then(
    (v) => {
      document.getElementById('shell-version').textContent = v;
      // Tell the core which shell shows it; the core writes it to its output.
      const token = new URLSearchParams(location.search).get('token') || '';
      fetch('/shell-version?token=' + encodeURIComponent(token) + '&version=' + encodeURIComponent(v),
            {method: 'POST'}).catch(() => {});
    },
    (e) => { document.getElementById('shell-version').textContent = String(e); });
  function show(record) {
    const phase = record && record.phase;
    cancel.hidden = phase !== 'downloading';
    check.disabled = phase !== undefined && phase !== 'idle';
    progress.textContent = JSON.stringify(record);
  }
  shell.listen('desktop-update-progress', show)
    .then(() => shell.invoke('update_status')).then(show).catch(() => {});
  check.addEventListener('click', () => {
    result.textContent = '正在检查更新…';
    shell.invoke('check_update').then(
      (text) => { result.textContent = text; },
      (e) => { result.textContent = '更新检查失败：' + String(e); });
  });
  cancel.addEventListener('click', () => {
    shell.invoke('cancel_update').catch((e) => { result.textContent = String(e); });
  });
})();
</script>
</body>
</html>
)html";

}  // namespace wrenfold::demo
