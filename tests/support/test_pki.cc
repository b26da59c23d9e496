/*
 * Makes test certificates by running the openssl command through the shell in a fresh temporary
 * folder. create() makes the folder and a self-signed P-256 CA valid for 2 days.
 * issue_server_cert() writes an extensions file, makes a key and a signing request, and signs the
 * request with that CA. The TestPki owns the folder and removes it when it is destroyed or
 * assigned over; a moved-from object holds an empty path and removes nothing.
 */
#include "support/test_pki.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>
#include <utility>

namespace wrenfold::testkit {
namespace {

namespace fs = std::filesystem;

// Single quotes keep paths with spaces as one shell word.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Runs an openssl command line, its output going to a log in `folder`.
Status run_openssl(const fs::path& folder, const std::string& arguments) {
  fs::path log = folder / "openssl.log";
  // Both output streams go to one log, overwritten by each command, so after a failure the log
  // holds only that command's output.
  std::string command = "openssl " + arguments + " >" + quoted(log) + " 2>&1";
  // std::system gives non-zero both when openssl exits with an error and when the shell cannot run
  // it.
  if (std::system(command.c_str()) != 0) {
    auto output = read_text_file(log);
    return fail("openssl failed: " + command + "\n" + output.value_or(""));
  }
  return {};
}

Result<fs::path> make_temp_folder() {
  std::random_device random;
  std::error_code ec;
  for (int attempt = 0; attempt < 16; ++attempt) {
    // create_directory returns false for a name that already exists, so a clash just moves on to
    // the next random name, up to 16 tries; ec keeps the last attempt's error for the message.
    fs::path folder = fs::temp_directory_path() / ("wrenfold-pki-" + std::to_string(random()));
    if (fs::create_directory(folder, ec)) return folder;
  }
  return fail("cannot create a temporary folder: " + ec.message());
}

Status write_text_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // The stream state covers both a file that could not be opened and a failed write.
  if (!out) return fail("cannot write " + path.string());
  return {};
}

}  // namespace

Result<std::string> read_text_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Result<TestPki> TestPki::create(std::string_view ca_name) {
  auto folder = make_temp_folder();
  if (!folder) return fail(folder.error());
  // The folder is set before openssl runs, so if a command fails, pki's destructor removes the
  // folder on the error return.
  TestPki pki;
  pki.folder_ = *folder;
  pki.ca_.cert_file = pki.folder_ / "ca.crt";
  pki.ca_.key_file = pki.folder_ / "ca.key";
  if (auto made = run_openssl(pki.folder_,
                              "req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                              " -subj '/CN=" + std::string(ca_name) + "'" +
                                  " -addext basicConstraints=critical,CA:TRUE"
                                  " -addext keyUsage=critical,keyCertSign,cRLSign"
                                  " -keyout " + quoted(pki.ca_.key_file) + " -out " + quoted(pki.ca_.cert_file));
      !made)
    return fail(made.error());
  auto pem = read_text_file(pki.ca_.cert_file);
  if (!pem) return fail(pem.error());
  pki.ca_.cert_pem = *pem;
  // Returning moves pki out, and the move empties the local's folder_, so its destructor removes
  // nothing.
  return pki;
}

TestPki::TestPki(TestPki&& other) noexcept
    : folder_(std::exchange(other.folder_, {})), ca_(std::exchange(other.ca_, {})) {}

TestPki& TestPki::operator=(TestPki&& other) noexcept {
  if (this != &other) {
    std::error_code ec;
    // Removes this object's own folder before taking over the other's, so the old CA files do not
    // stay behind.
    if (!folder_.empty()) fs::remove_all(folder_, ec);
    folder_ = std::exchange(other.folder_, {});
    ca_ = std::exchange(other.ca_, {});
  }
  return *this;
}

TestPki::~TestPki() {
  std::error_code ec;
  if (!folder_.empty()) fs::remove_all(folder_, ec);
}

Result<PemFiles> TestPki::issue_server_cert(std::string_view name, std::string_view subject_alt_name) {
  PemFiles leaf;
  // All four files are named after `name`, so issuing the same name twice overwrites the earlier
  // certificate and key.
  leaf.cert_file = folder_ / (std::string(name) + ".crt");
  leaf.key_file = folder_ / (std::string(name) + ".key");
  fs::path request = folder_ / (std::string(name) + ".csr");
  fs::path extensions = folder_ / (std::string(name) + ".ext");
  if (auto written = write_text_file(extensions, "subjectAltName=" + std::string(subject_alt_name) +
                                                     "\nbasicConstraints=CA:FALSE"
                                                     "\nkeyUsage=critical,digitalSignature"
                                                     "\nextendedKeyUsage=serverAuth\n");
      !written)
    return fail(written.error());
  if (auto made = run_openssl(folder_, "req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
                                       " -subj '/CN=" + std::string(name) + "'" +
                                           " -keyout " + quoted(leaf.key_file) + " -out " + quoted(request));
      !made)
    return fail(made.error());
  // -CAcreateserial lets openssl make the CA's serial file in the folder on first use. Each issue
  // gets the same 2-day life as the CA.
  if (auto made = run_openssl(folder_, "x509 -req -days 2 -in " + quoted(request) + " -CA " +
                                           quoted(ca_.cert_file) + " -CAkey " + quoted(ca_.key_file) +
                                           " -CAcreateserial -extfile " + quoted(extensions) + " -out " +
                                           quoted(leaf.cert_file));
      !made)
    return fail(made.error());
  auto pem = read_text_file(leaf.cert_file);
  if (!pem) return fail(pem.error());
  leaf.cert_pem = *pem;
  return leaf;
}

}  // namespace wrenfold::testkit
