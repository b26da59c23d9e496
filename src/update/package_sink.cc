#include "update/package_sink.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace wrenfold::update {

PackageSink::PackageSink(platform::AppendFile file, minisign::PackageVerifier& verifier)
    : file_(std::move(file)), verifier_(verifier), block_count_(verifier.prehashed() ? kBlockCount : 1),
      ring_(std::make_unique_for_overwrite<std::byte[]>(block_count_ * kBlockBytes)) {
  if (verifier.prehashed()) thread_ = std::thread([this] { run(); });
}

PackageSink::~PackageSink() { abandon(); }

Status PackageSink::take(std::string_view bytes) {
  if (write_error_) return fail(*write_error_);
  while (!bytes.empty()) {
    if (!claimed_) claim_block();
    const std::size_t n = std::min(bytes.size(), kBlockBytes - filled_);
    std::memcpy(block(filling_) + filled_, bytes.data(), n);
    filled_ += n;
    bytes.remove_prefix(n);
    if (filled_ == kBlockBytes) {
      if (Status written = write_block(); !written) return written;
    }
  }
  return {};
}

void PackageSink::claim_block() {
  if (thread_.joinable()) {
    std::unique_lock lock(mutex_);
    block_hashed_.wait(lock, [this] { return filling_ - shared_.hashed < block_count_; });
  }
  claimed_ = true;
}

Status PackageSink::write_block() {
  const std::string_view bytes(reinterpret_cast<const char*>(block(filling_)), filled_);
  if (Status written = file_.write_all(bytes); !written) {
    write_error_ = written.error();
    return written;
  }
  if (thread_.joinable()) {
    lengths_[filling_ % block_count_] = filled_;
    {
      std::lock_guard lock(mutex_);
      shared_.handed_over = ++filling_;
    }
    block_ready_.notify_one();
    claimed_ = false;
  }
  filled_ = 0;
  return {};
}

Status PackageSink::finish() {
  if (outcome_) return *outcome_;
  Status written = write_error_ ? Status(fail(*write_error_)) : Status();
  if (written && filled_ > 0) written = write_block();
  stop(/*drop=*/!written);
  outcome_ = written;
  return written;
}

void PackageSink::abandon() {
  if (outcome_) return;
  stop(/*drop=*/true);
  outcome_ = write_error_ ? Status(fail(*write_error_)) : Status();
}

void PackageSink::stop(bool drop) {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      shared_.closing = true;
      shared_.dropping = drop;
    }
    block_ready_.notify_one();
    thread_.join();
  }
  file_.close();
}

void PackageSink::run() {
  for (;;) {
    std::uint64_t next = 0;
    {
      std::unique_lock lock(mutex_);
      block_ready_.wait(lock, [this] { return shared_.hashed < shared_.handed_over || shared_.closing; });
      if (shared_.dropping || shared_.hashed == shared_.handed_over) return;
      next = shared_.hashed;
    }
    verifier_.add({reinterpret_cast<const std::uint8_t*>(block(next)), lengths_[next % block_count_]});
    {
      std::lock_guard lock(mutex_);
      shared_.hashed = next + 1;
    }
    block_hashed_.notify_one();
  }
}

}  // namespace wrenfold::update
