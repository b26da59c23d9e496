#include "update/package_sink.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace wrenfold::update {

PackageSink::PackageSink(platform::AppendFile file, minisign::PackageVerifier& verifier)
    : file_(std::move(file)), verifier_(verifier), hash_(verifier.prehashed()),
      ring_(std::make_unique_for_overwrite<std::byte[]>(kBlockCount * kBlockBytes)), thread_([this] { run(); }) {}

PackageSink::~PackageSink() { abandon(); }

Status PackageSink::take(std::string_view bytes) {
  while (!bytes.empty()) {
    if (!claimed_) {
      if (Status free = claim_block(); !free) return free;
    }
    const std::size_t n = std::min(bytes.size(), kBlockBytes - filled_);
    std::memcpy(block(filling_) + filled_, bytes.data(), n);
    filled_ += n;
    bytes.remove_prefix(n);
    if (filled_ == kBlockBytes) hand_over();
  }
  return {};
}

Status PackageSink::claim_block() {
  std::unique_lock lock(mutex_);
  block_freed_.wait(lock, [this] { return shared_.write_error || filling_ - shared_.done < kBlockCount; });
  if (shared_.write_error) return fail(*shared_.write_error);
  claimed_ = true;
  return {};
}

void PackageSink::hand_over() {
  lengths_[filling_ % kBlockCount] = filled_;
  {
    std::lock_guard lock(mutex_);
    shared_.handed_over = ++filling_;
  }
  block_ready_.notify_one();
  filled_ = 0;
  claimed_ = false;
}

Status PackageSink::finish() {
  if (!outcome_) {
    if (claimed_ && filled_ > 0) hand_over();
    stop(/*drop=*/false);
  }
  return *outcome_;
}

void PackageSink::abandon() {
  if (!outcome_) stop(/*drop=*/true);
}

void PackageSink::stop(bool drop) {
  {
    std::lock_guard lock(mutex_);
    shared_.closing = true;
    shared_.dropping = drop;
  }
  block_ready_.notify_one();
  thread_.join();
  file_.close();
  // The thread has ended; what it left needs no lock now.
  outcome_ = shared_.write_error ? Status(fail(*shared_.write_error)) : Status();
}

void PackageSink::run() {
  for (;;) {
    std::uint64_t next = 0;
    {
      std::unique_lock lock(mutex_);
      block_ready_.wait(lock, [this] { return shared_.done < shared_.handed_over || shared_.closing; });
      if (shared_.dropping || shared_.done == shared_.handed_over) return;
      next = shared_.done;
    }
    const std::byte* data = block(next);
    const std::size_t length = lengths_[next % kBlockCount];
    if (Status written = file_.write_all(std::string_view(reinterpret_cast<const char*>(data), length)); !written) {
      {
        std::lock_guard lock(mutex_);
        shared_.write_error = std::move(written.error());
      }
      block_freed_.notify_one();
      return;
    }
    if (hash_) verifier_.add({reinterpret_cast<const std::uint8_t*>(data), length});
    {
      std::lock_guard lock(mutex_);
      shared_.done = next + 1;
    }
    block_freed_.notify_one();
  }
}

}  // namespace wrenfold::update
