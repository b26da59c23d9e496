/*
 * Builds an UpdateClient from the update settings and the running executable, and supplies how the
 * installer program is started and how the process then ends.
 */
#include "update/update_client.h"

#include <cstdio>
#include <cstdlib>

#include "platform/folders.h"
#include "platform/process.h"

namespace wrenfold::update {

void end_process_after_handover() {
  // Flushes every C stdio stream before _Exit, which skips atexit handlers and static destructors,
  // so buffered output is written first.
  std::fflush(nullptr);
  std::_Exit(0);
}

Result<UpdateClient> make_update_client(const UpdateSettings& settings, std::string product_name,
                                        std::string_view version, std::vector<std::string> process_args,
                                        std::function<void()> exit_cleanup, UpdateTarget target) {
  if (settings.endpoints.empty()) return fail(kNoEndpointsText);
  auto executable = platform::executable_path();
  if (!executable) return fail(std::move(executable.error()));
  std::filesystem::path parent = executable->parent_path();
  // The extract folder's parent is the executable's directory; an empty parent, or one equal to
  // the path itself as for a root, leaves no usable directory.
  if (parent.empty() || parent == *executable) return fail(kNoExtractPathText);
  // The version must parse as semver; the parser's error text is returned unchanged.
  auto current = semver::parse(version);
  if (!current) return fail(std::move(current.error()));

  UpdateClient client;
  client.endpoints = settings.endpoints;
  client.pubkeys = settings.pubkeys;
  client.request.extra_ca_pem = settings.extra_ca_pem;
  client.current_version = std::move(*current);
  client.target = std::move(target);
  client.install.product_name = std::move(product_name);
  client.install.process_args = std::move(process_args);
  client.install.exit_cleanup = std::move(exit_cleanup);
  client.install.temp_folder = platform::temp_folder();
  client.install.start_program = [](const std::filesystem::path& program, std::string_view parameters) {
    return platform::start_detached(program, parameters);
  };
  client.install.end_process = [] { end_process_after_handover(); };
  client.extract_folder_parent = std::move(parent);
  return client;
}

}  // namespace wrenfold::update
