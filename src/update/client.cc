/*
 * Checks the endpoint list, the executable's location and the version text, then copies them and
 * the settings into a new UpdateClient. Fields not set here keep their declared defaults.
 */
#include "update/client.h"

#include "platform/folders.h"

namespace wrenfold::update {

Result<UpdateClient> make_update_client(const UpdateSettings& settings, std::string product_name,
                                        std::string_view version, std::vector<std::string> process_args,
                                        UpdateTarget target) {
  if (settings.endpoints.empty()) return fail(kNoEndpointsText);
  auto executable = platform::executable_path();
  if (!executable) return fail(std::move(executable.error()));
  std::filesystem::path parent = executable->parent_path();
  // Rejects a path with no parent, and a root such as "/", whose parent_path is the path itself.
  if (parent.empty() || parent == *executable) return fail(kNoExtractPathText);
  auto current = semver::parse(version);
  if (!current) return fail(std::move(current.error()));

  // The HTTP get function, the ZIP extract function and manifest_history are left empty here.
  UpdateClient client;
  client.endpoints = settings.endpoints;
  client.pubkeys = settings.pubkeys;
  client.require_manifest_signature = settings.require_manifest_signature;
  client.request.extra_ca_pem = settings.extra_ca_pem;
  client.current_version = std::move(*current);
  client.target = std::move(target);
  client.install.product_name = std::move(product_name);
  client.install.process_args = std::move(process_args);
  client.install.temp_folder = platform::temp_folder();
  client.extract_folder_parent = std::move(parent);
  return client;
}

}  // namespace wrenfold::update
