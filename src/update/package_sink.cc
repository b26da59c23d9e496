/*
 * Writes each arriving piece to the package file. For the prehashed form it also copies each piece
 * into ring blocks that a worker thread feeds to the verifier. take() fills and hands over blocks,
 * and finish() or abandon() end the worker through stop().
 */
#include "update/package_sink.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace wrenfold::update {

// A zero block count means the legacy form: no ring is allocated and no thread starts.
PackageSink::PackageSink(platform::AppendFile file, minisign::PackageVerifier& verifier)
    : file_(std::move(file)), verifier_(verifier), block_count_(verifier.prehashed() ? kBlockCount : 0),
      ring_(block_count_ ? std::make_unique_for_overwrite<std::byte[]>(block_count_ * kBlockBytes) : nullptr) {
  if (verifier.prehashed()) thread_ = std::thread([this] { run(); });
}

PackageSink::~PackageSink() { abandon(); }

Status PackageSink::take(std::string_view bytes) {
  if (write_error_) return fail(*write_error_);
  if (Status written = file_.write_all(bytes); !written) {
    write_error_ = written.error();
    return written;
  }
  if (!thread_.joinable()) return {};
  while (!bytes.empty()) {
    if (!claimed_) claim_block();
    // E.g. with 200 KiB already in the block, a 100 KiB piece copies 56 KiB, hands the full block
    // over, and puts the other 44 KiB in the next.
    const std::size_t n = std::min(bytes.size(), kBlockBytes - filled_);
    std::memcpy(block(filling_) + filled_, bytes.data(), n);
    filled_ += n;
    bytes.remove_prefix(n);
    if (filled_ == kBlockBytes) hand_over();
  }
  return {};
}

void PackageSink::claim_block() {
  std::unique_lock lock(mutex_);
  // With 8 blocks, filling block 8 waits until block 0 is hashed, since both use the same slot.
  block_hashed_.wait(lock, [this] { return filling_ - shared_.hashed < block_count_; });
  claimed_ = true;
}

void PackageSink::hand_over() {
  lengths_[filling_ % block_count_] = filled_;
  {
    std::lock_guard lock(mutex_);
    shared_.handed_over = ++filling_;
  }
  block_ready_.notify_one();
  filled_ = 0;
  claimed_ = false;
}

Status PackageSink::finish() {
  if (outcome_) return *outcome_;
  const Status written = write_error_ ? Status(fail(*write_error_)) : Status();
  // A partly filled last block is hashed too, unless a write failed.
  if (written && filled_ > 0) hand_over();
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
      // When closing without drop, this returns only once every handed-over block is hashed; with
      // drop it leaves at once.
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
