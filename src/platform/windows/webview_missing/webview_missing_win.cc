// Stand-in for the Windows web view while it is not written: the shell
// cannot be built, and says so.
#include "platform/webview_shell.h"

namespace wrenfold::platform {

Result<std::unique_ptr<WebviewShell>> build_webview_shell(const ShellSettings&, ShellHooks) {
  return fail("this build has no web view for Windows yet");
}

}  // namespace wrenfold::platform
