#include "update/package_download.h"

#include <array>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "lib/http/http_client.h"
#include "lib/minisign/minisign.h"
#include "lib/semver/semver.h"
#include "platform/file.h"
#include "platform/system_error.h"
#include "update/installer_command.h"
#include "update/package_sink.h"
#include "update/request.h"

namespace wrenfold::update {
namespace {

namespace fs = std::filesystem;

bool is_success(long status) { return status >= 200 && status <= 299; }

// Ends the transfer of an error answer's body. Never leaves this file.
constexpr std::string_view kBodyNotWanted = "body not wanted";

// A resume record is a few hundred bytes; anything longer is not one.
constexpr std::uintmax_t kMaxResumeRecordBytes = 64 * 1024;

std::string status_text(long status) {
  std::string text = std::to_string(status);
  if (auto reason = http::standard_reason_phrase(status); !reason.empty()) {
    text += ' ';
    text += reason;
  }
  return "`Download request failed with status: " + text + "`";
}

std::unexpected<Error> failed(std::string text) { return fail(ErrorKind::failed, std::move(text)); }

std::unexpected<Error> too_large(std::uint64_t limit) {
  return fail(ErrorKind::too_large,
              "the update package is larger than the " + std::to_string(limit) + " bytes allowed");
}

// What a later try needs to continue an unfinished package.
struct ResumeRecord {
  std::string url;
  std::string validator;  // for If-Range: a strong ETag or a Last-Modified date
};

// The validator of an answer, when it has one a range request can be
// guarded by: a strong ETag, else Last-Modified.
std::optional<std::string> validator_of(const http::HttpResponse& head) {
  if (auto etag = head.header("ETag"); etag && !etag->empty() && !etag->starts_with("W/"))
    return std::string(*etag);
  if (auto modified = head.header("Last-Modified"); modified && !modified->empty()) return std::string(*modified);
  return std::nullopt;
}

Status write_resume_record(const fs::path& folder, const ResumeRecord& record) {
  const fs::path file = folder / kResumeRecordName;
  auto out = platform::open_private_file(file, /*keep=*/false);
  if (!out) return fail(std::move(out.error()));
  const std::string text = nlohmann::json{{"url", record.url}, {"validator", record.validator}}.dump();
  return out->write_all(text);
}

std::optional<ResumeRecord> read_resume_record(const fs::path& folder) {
  const fs::path file = folder / kResumeRecordName;
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(file, ec)) || fs::file_size(file, ec) > kMaxResumeRecordBytes || ec)
    return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object() || !json.contains("url") || !json["url"].is_string() || !json.contains("validator") ||
      !json["validator"].is_string())
    return std::nullopt;
  return ResumeRecord{json["url"].get<std::string>(), json["validator"].get<std::string>()};
}

// The version in the name of an installer folder of this product
// ("{product}-{version}-updater-{6 characters}"), or nothing for any other
// name.
std::optional<std::string> installer_folder_version(std::string_view name, std::string_view product) {
  const std::string head = updater_folder_name(product, "", "");  // "{product}--updater-"
  const std::string_view before = std::string_view(head).substr(0, product.size() + 1);
  const std::string_view after = std::string_view(head).substr(product.size() + 1);
  if (name.size() <= head.size() + 6 || !name.starts_with(before)) return std::nullopt;
  name.remove_prefix(before.size());
  name.remove_suffix(6);
  if (!name.ends_with(after)) return std::nullopt;
  name.remove_suffix(after.size());
  if (!semver::parse(name)) return std::nullopt;
  return std::string(name);
}

// An installer folder of this product and version that a broken download
// of `url` left, with its part. What broken downloads left otherwise (of
// another URL, or of another version, which no later offer continues) is
// removed on the way: a part can be as large as the package limit.
// Folders without a resume record are an installer's, and stay.
std::optional<fs::path> find_unfinished(const InstallSettings& install, std::string_view version,
                                        const std::string& url) {
  std::error_code ec;
  fs::directory_iterator it(install.temp_folder, ec);
  if (ec) return std::nullopt;
  std::optional<fs::path> found;
  std::vector<fs::path> stale;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& folder = it->path();
    auto folder_version = installer_folder_version(folder.filename().string(), install.product_name);
    if (!folder_version) continue;
    if (!platform::is_private_folder(folder)) continue;
    auto record = read_resume_record(folder);
    if (!record) continue;
    std::error_code part_ec;
    if (*folder_version == version && record->url == url && !found &&
        fs::is_regular_file(fs::symlink_status(folder / kPackageFileName, part_ec))) {
      found = folder;
    } else {
      stale.push_back(folder);
    }
  }
  for (const fs::path& folder : stale) remove_installer_folder(folder);
  return found;
}

// "bytes FIRST-LAST/TOTAL" or "bytes FIRST-LAST/*": FIRST, and TOTAL when
// given.
struct ContentRange {
  std::uint64_t first = 0;
  std::optional<std::uint64_t> total;
};

std::optional<ContentRange> parse_content_range(std::string_view value) {
  constexpr std::string_view kUnit = "bytes ";
  if (!value.starts_with(kUnit)) return std::nullopt;
  value.remove_prefix(kUnit.size());
  const auto dash = value.find('-');
  const auto slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) return std::nullopt;
  auto first = http::parse_content_length(value.substr(0, dash));
  auto last = http::parse_content_length(value.substr(dash + 1, slash - dash - 1));
  if (!first || !last || *last < *first) return std::nullopt;
  ContentRange range{*first, std::nullopt};
  const std::string_view total = value.substr(slash + 1);
  if (total != "*") {
    range.total = http::parse_content_length(total);
    if (!range.total || *range.total <= *last) return std::nullopt;
  }
  return range;
}

// Feeds a part already on disk to the hash again.
Status rehash(const fs::path& file, minisign::PackageVerifier& verifier, std::uint64_t& size) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(platform::system_error_text(ENOENT));
  std::vector<char> block(1 << 20);
  size = 0;
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    if (verifier.prehashed()) verifier.add({reinterpret_cast<const std::uint8_t*>(block.data()), got});
    size += got;
  }
  if (in.bad()) return fail("could not read the unfinished download again");
  return {};
}

// One download into one installer folder.
class Download {
 public:
  Download(const OfferedUpdate& update, minisign::PackageVerifier& verifier, const ChunkCallback& on_chunk,
           const std::shared_ptr<threads::CancelSignal>& cancel)
      : update_(update), verifier_(verifier), on_chunk_(on_chunk), cancel_(cancel),
        limit_(update.install.limits.max_package_bytes) {}

  // Chooses the folder: an unfinished download of the same URL and version,
  // or a new one.
  Status start() {
    if (auto unfinished = find_unfinished(update_.install, update_.version, update_.download_url)) {
      folder_ = *unfinished;
      file_ = folder_ / kPackageFileName;
      if (auto record = read_resume_record(folder_); record && rehash(file_, verifier_, on_disk_)) {
        auto out = platform::open_private_file(file_, /*keep=*/true);
        if (out) {
          out_ = std::move(*out);
          validator_ = record->validator;
          return {};
        }
      }
      // Unusable: start over in a folder of its own.
      remove_installer_folder(folder_);
      verifier_.restart();
      on_disk_ = 0;
    }
    auto folder = make_installer_folder(update_.install.temp_folder, update_.install.product_name, update_.version);
    if (!folder) return fail(std::move(folder.error()));
    folder_ = std::move(*folder);
    file_ = folder_ / kPackageFileName;
    auto out = platform::open_private_file(file_, /*keep=*/false);
    if (!out) return fail(std::move(out.error()));
    out_ = std::move(*out);
    return {};
  }

  std::vector<std::string> request_headers() const {
    auto headers = with_accept_header(update_.request.extra_headers, "application/octet-stream");
    if (validator_) {
      headers.push_back("Range: bytes=" + std::to_string(on_disk_) + "-");
      headers.push_back("If-Range: " + *validator_);
    }
    return headers;
  }

  http::Step take_head(const http::HttpResponse& head) {
    status_ = head.status;
    if (!is_success(head.status)) return fail(ErrorKind::failed, std::string(kBodyNotWanted));
    std::optional<std::uint64_t> length;
    if (head.content_length_header) length = http::parse_content_length(*head.content_length_header);

    if (validator_ && head.status == 206) {
      auto range = head.header("Content-Range");
      auto parsed = range ? parse_content_range(*range) : std::nullopt;
      auto now = validator_of(head);
      if (!parsed || parsed->first != on_disk_ || (now && *now != *validator_)) {
        keep_ = false;
        return failed("the server's partial answer does not continue the unfinished download");
      }
      if (parsed->total) {
        announced_ = parsed->total;
      } else if (length) {
        announced_ = on_disk_ + *length;
      }
      resumed_ = true;
    } else {
      // A whole answer: the part on disk, if any, is not what the server
      // sends now.
      if (on_disk_ > 0) {
        out_.close();
        auto out = platform::open_private_file(file_, /*keep=*/false);
        if (!out) return failed(std::move(out.error()));
        out_ = std::move(*out);
        verifier_.restart();
        on_disk_ = 0;
      }
      announced_ = length;
    }
    if (announced_ && *announced_ > limit_)
      return fail(ErrorKind::too_large, "the server announced an update package of " + std::to_string(*announced_) +
                                            " bytes, more than the " + std::to_string(limit_) + " bytes allowed");
    validator_ = validator_of(head);
    if (validator_) {
      // A transfer that breaks off from here on can be continued.
      if (write_resume_record(folder_, {update_.download_url, *validator_})) keep_ = true;
    } else {
      std::error_code ignored;
      fs::remove(folder_ / kResumeRecordName, ignored);
      keep_ = false;
    }
    // The body follows: from here on the file is written and hashed beside
    // the transfer. A thread that cannot be made ends the download here
    // instead of unwinding through the transfer.
    try {
      sink_.emplace(std::move(out_), verifier_);
    } catch (const std::system_error& error) {
      keep_ = false;
      return failed(std::string("could not start writing the update package: ") + error.what());
    }
    return {};
  }

  http::Step take_chunk(std::string_view chunk) {
    // The raise may have come from another thread while the transport
    // handed over several chunks at once.
    if (cancel_ && cancel_->raised()) return fail(ErrorKind::cancelled, std::string(http::kCancelledText));
    if (chunk.size() > limit_ - std::min(limit_, on_disk_)) {
      keep_ = false;
      return too_large(limit_);
    }
    if (resumed_ && !resume_reported_) {
      resume_reported_ = true;
      if (on_chunk_ && on_disk_ > 0) on_chunk_(static_cast<std::size_t>(on_disk_), announced_);
    }
    if (on_chunk_) on_chunk_(chunk.size(), announced_);
    if (Status taken = sink_->take(chunk); !taken) {
      keep_ = false;
      return failed(std::move(taken.error()));
    }
    on_disk_ += chunk.size();
    return {};
  }

  // The error of a failed request, the folder kept only for a break that a
  // later try can continue.
  std::unexpected<Error> abandon(Error error) {
    // Every byte taken is in the file already; the hash is not wanted.
    if (sink_) sink_->abandon();
    out_.close();
    const bool resumable =
        keep_ && (error.kind == ErrorKind::failed || error.kind == ErrorKind::timed_out) && status_ &&
        is_success(*status_) && on_disk_ > 0;
    if (!resumable) remove_installer_folder(folder_);
    if (status_ && !is_success(*status_) && error.kind != ErrorKind::cancelled)
      return failed(status_text(*status_));
    return std::unexpected(std::move(error));
  }

  // The body has ended: the signature is checked over the file.
  Outcome<DownloadedPackage> finish(const FinishedCallback& on_finished) {
    Status written = sink_ ? sink_->finish() : Status();
    out_.close();
    if (!written) {
      remove_installer_folder(folder_);
      return failed(std::move(written.error()));
    }
    if (on_finished) on_finished();
    Status verified = [&]() -> Status {
      if (verifier_.prehashed()) return verifier_.finish();
      auto mapped = platform::MappedFile::open(file_);
      if (!mapped) return fail(std::move(mapped.error()));
      return verifier_.finish({mapped->data(), mapped->size()});
    }();
    if (!verified) {
      remove_installer_folder(folder_);
      return failed(std::move(verified.error()));
    }
    std::error_code ignored;
    fs::remove(folder_ / kResumeRecordName, ignored);
    return DownloadedPackage{folder_, file_};
  }

  std::optional<long> status() const { return status_; }

 private:
  const OfferedUpdate& update_;
  minisign::PackageVerifier& verifier_;
  const ChunkCallback& on_chunk_;
  const std::shared_ptr<threads::CancelSignal>& cancel_;
  const std::uint64_t limit_;

  fs::path folder_;
  fs::path file_;
  // The file until the body begins; then the sink's.
  platform::AppendFile out_;
  std::optional<PackageSink> sink_;
  // Bytes of the package in the file.
  std::uint64_t on_disk_ = 0;
  // The validator of the part on disk, then of the answer.
  std::optional<std::string> validator_;
  std::optional<long> status_;
  std::optional<std::uint64_t> announced_;
  bool resumed_ = false;
  bool resume_reported_ = false;
  // The folder stays when the transfer breaks off.
  bool keep_ = false;
};

}  // namespace

Outcome<DownloadedPackage> download_and_verify(const OfferedUpdate& update, const ChunkCallback& on_chunk,
                                               const FinishedCallback& on_finished,
                                               const std::shared_ptr<threads::CancelSignal>& cancel) {
  if (cancel && cancel->raised()) return fail(ErrorKind::cancelled, std::string(http::kCancelledText));
  auto verifier = minisign::PackageVerifier::prepare(update.pubkeys, update.signature, update.version);
  if (!verifier) return failed(std::move(verifier.error()));

  Download download(update, *verifier, on_chunk, cancel);
  if (Status started = download.start(); !started) return failed(std::move(started.error()));

  http::HttpOptions options = update_http_options(update.request, download.request_headers());
  // The signature guards the package, so a plain-http mirror is allowed;
  // a request on https still never follows a redirect to http.
  options.https_only = false;

  auto response = send_get(
      update.request, update.download_url, options, cancel,
      [&](std::string_view chunk) { return download.take_chunk(chunk); },
      [&](const http::HttpResponse& head) { return download.take_head(head); });
  if (!response) return download.abandon(std::move(response.error()));
  if (!is_success(response->status)) return download.abandon(Error{ErrorKind::failed, status_text(response->status)});

  // The last byte is in: from here on a cancel changes nothing.
  return download.finish(on_finished);
}

}  // namespace wrenfold::update
