// Throw-away certificate authorities and server certificates for tests,
// made with the openssl command in a temporary folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace wrenfold::testkit {

// A certificate and its private key, as files and the certificate as PEM.
struct PemFiles {
  std::filesystem::path cert_file;
  std::filesystem::path key_file;
  std::string cert_pem;
};

// A test CA in its own temporary folder, removed with the object.
class TestPki {
 public:
  // Makes a new folder and a self-signed CA called `ca_name` in it.
  static Result<TestPki> create(std::string_view ca_name = "Wrenfold Test CA");

  TestPki(TestPki&& other) noexcept;
  TestPki& operator=(TestPki&& other) noexcept;
  TestPki(const TestPki&) = delete;
  TestPki& operator=(const TestPki&) = delete;
  ~TestPki();

  // Issues a server certificate signed by this CA. `subject_alt_name` in
  // openssl's form, e.g. "IP:127.0.0.1" or "DNS:other.example". The files
  // are named after `name`, which must be a plain file-name stem.
  Result<PemFiles> issue_server_cert(std::string_view name, std::string_view subject_alt_name);

  const PemFiles& ca() const { return ca_; }
  const std::filesystem::path& folder() const { return folder_; }

 private:
  TestPki() = default;

  std::filesystem::path folder_;
  PemFiles ca_;
};

// The contents of a file, or an error.
Result<std::string> read_text_file(const std::filesystem::path& path);

}  // namespace wrenfold::testkit
