/*
 * Makes two minisign key pairs, "a" and "b", in a fresh temporary folder by running the minisign
 * tool, then signs files or in-memory bytes with them and returns the signature files as base64.
 * create runs sodium_init, checks that the tool exists, makes the folder with mkdtemp and
 * generates both keys. Later calls find a key by its file stem in that folder. One counter gives
 * every signature and data file a distinct name, and the folder is deleted when the owning object
 * is destroyed.
 */
#include "update/release_signer.h"

#include "support/base64.h"
#include "support/run_tool.h"
#include "support/temp_folder.h"

#include <sodium.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>
#include <vector>

namespace wrenfold::testing {

namespace fs = std::filesystem;

Result<ReleaseSigner> ReleaseSigner::create(const fs::path& minisign) {
  if (sodium_init() < 0) return fail("sodium_init failed");
  if (!fs::exists(minisign)) return fail("minisign not found at " + minisign.string() + " (tools/install-deps.sh installs it)");
  std::string pattern = (fs::temp_directory_path() / "wrenfold-release-keys-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in place, so afterwards pattern holds the real folder name.
  if (!::mkdtemp(pattern.data())) return fail("mkdtemp failed");
  ReleaseSigner signer;
  signer.minisign_ = minisign;
  signer.folder_ = pattern;
  for (std::string name : {"a", "b"}) {
    // -W makes a secret key without a password, so later signing needs no prompt. The tool's
    // output goes to the log file in the folder.
    if (Status made = run_tool({minisign.string(), "-G", "-W", "-p", (signer.folder_ / (name + ".pub")).string(), "-s",
                           (signer.folder_ / (name + ".key")).string()},
                          signer.folder_ / "log");
        !made)
      return fail(made.error());
  }
  return signer;
}

ReleaseSigner::ReleaseSigner(ReleaseSigner&& other) noexcept
    : minisign_(std::move(other.minisign_)), folder_(std::exchange(other.folder_, {})), count_(other.count_) {}

ReleaseSigner::~ReleaseSigner() {
  if (!folder_.empty()) {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
}

std::string ReleaseSigner::pubkey_b64(std::string_view name) const {
  return to_base64(read_file(folder_ / (std::string(name) + ".pub")));
}

Result<std::string> ReleaseSigner::sign_file_b64(const fs::path& file, std::string_view trusted_comment,
                                                 std::string_view name, bool legacy) {
  // The pre-increment gives each call a new output file, for example sig1 and then sig2, so
  // signatures never overwrite one another.
  const fs::path out = folder_ / ("sig" + std::to_string(++count_));
  std::vector<std::string> argv = {minisign_.string(), "-S", "-s", (folder_ / (std::string(name) + ".key")).string(),
                                   "-m", file.string(), "-x", out.string(), "-t", std::string(trusted_comment)};
  // -l asks minisign for the legacy signature over the raw data.
  if (legacy) argv.push_back("-l");
  if (Status signed_ok = run_tool(argv, folder_ / "log"); !signed_ok) return fail(signed_ok.error());
  return to_base64(read_file(out));
}

Result<std::string> ReleaseSigner::sign_b64(std::span<const std::uint8_t> data, std::string_view trusted_comment,
                                            std::string_view name, bool legacy) {
  const fs::path file = folder_ / ("data" + std::to_string(++count_));
  {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!out) return fail("cannot write " + file.string());
  }
  auto signature = sign_file_b64(file, trusted_comment, name, legacy);
  std::error_code ignored;
  // The data file is deleted whether signing succeeded or not, and any removal error is ignored.
  fs::remove(file, ignored);
  return signature;
}

}  // namespace wrenfold::testing
