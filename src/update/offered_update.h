// A newer release found by the update check: what it is, where its package
// lies, and what the download and the installer hand-over need from the
// update client that found it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "update/client.h"

namespace wrenfold::update {

struct OfferedUpdate {
  // The release version in semantic-version form, without leading "v"s.
  std::string version;
  // The running version in semantic-version form.
  std::string current_version;
  std::optional<std::string> notes;
  // The publication date-time as the manifest wrote it.
  std::optional<std::string> pub_date;
  // The package of the chosen platform entry (or of the single-platform
  // form): absolute URL and base64 minisign signature.
  std::string download_url;
  std::string signature;

  // Copied from the update client. The request headers are the configured
  // ones, without the Accept header the check added.
  RequestSettings request;
  std::vector<std::string> pubkeys;
  InstallSettings install;
};

}  // namespace wrenfold::update
