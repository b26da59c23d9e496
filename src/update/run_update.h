// The update run: from the question whether an update exists to a handed-
// over installer, or back to a working current version.
#pragma once

#include <chrono>
#include <string>

#include "lib/result.h"
#include "update/context.h"

namespace wrenfold::update {

inline constexpr std::chrono::milliseconds kProgressInterval{500};

inline constexpr const char* kRunActiveText = "更新检查正在进行，请稍候。";
inline constexpr const char* kInitFailedText = "无法检查更新，请稍后重试。";
inline constexpr const char* kCheckFailedText = "更新服务暂时无法连接，当前版本仍可使用。";
inline constexpr const char* kUpToDateText = "当前已是最新版本。";
inline constexpr const char* kDownloadCancelledText = "已取消下载，当前版本仍可使用。";
inline constexpr const char* kDownloadFailedText = "更新下载或验证失败，当前版本仍可使用，请重试。";
inline constexpr const char* kInstallRecoveredText = "更新安装失败，已恢复当前版本。";
inline constexpr const char* kInstallUnrecoveredText = "更新安装失败；请关闭应用后重新打开。";

// One run with fresh update steps. Success or error text for the user:
// one of the texts above, or for update information that was refused (its
// signature, its expiry, its age) the refusal's own text.
Result<std::string> run_update(UpdateContext& context);

// One run with the given steps (tests hand in their own).
Result<std::string> run_update(UpdateContext& context, UpdateSteps& steps);

}  // namespace wrenfold::update
