// Writing a package to its file and hashing it on a thread of its own, so
// that both overlap with the transfer that receives it.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "lib/minisign.h"
#include "lib/result.h"
#include "platform/file.h"

namespace wrenfold::update {

// The package's bytes are copied, on the receiving thread, into blocks of a
// fixed ring; a thread owned by the sink appends each full block to the file
// and, for the prehashed signature form, adds it to the verifier's hash. At
// most kBlockCount blocks of kBlockBytes are held, whatever the package's
// size: when all are in use, take() waits for the thread to finish one.
//
// While the thread runs it is the only user of the file and the verifier;
// after finish() or abandon() they are the caller's again. The destructor
// abandons. Not copyable, not movable.
class PackageSink {
 public:
  static constexpr std::size_t kBlockBytes = 256 * 1024;
  static constexpr std::size_t kBlockCount = 8;

  // Starts the thread. `verifier` must outlive the sink.
  PackageSink(platform::AppendFile file, minisign::PackageVerifier& verifier);
  PackageSink(const PackageSink&) = delete;
  PackageSink& operator=(const PackageSink&) = delete;
  ~PackageSink();

  // Copies `bytes` into the ring, after the bytes taken before. Error: the
  // first failed write of the file (nothing more is written after it).
  Status take(std::string_view bytes);

  // Hands over the last, partly filled block, waits until every byte taken
  // is in the file and hashed, closes the file and joins the thread. Error:
  // the first failed write. Later calls return the same.
  Status finish();

  // Drops the blocks not yet written, closes the file and joins the thread.
  // Nothing happens when the thread has already been joined.
  void abandon();

 private:
  // What the two threads share, guarded by `mutex_`.
  struct Shared {
    std::uint64_t handed_over = 0;  // blocks given to the thread
    std::uint64_t done = 0;         // blocks written and hashed
    bool closing = false;           // no more blocks will come
    bool dropping = false;          // blocks not yet written are not wanted
    std::optional<std::string> write_error;
  };

  void run();
  std::byte* block(std::uint64_t index) { return ring_.get() + (index % kBlockCount) * kBlockBytes; }
  // Waits for a free block; the first write error instead.
  Status claim_block();
  void hand_over();
  void stop(bool drop);

  platform::AppendFile file_;
  minisign::PackageVerifier& verifier_;
  const bool hash_ = false;
  const std::unique_ptr<std::byte[]> ring_;
  // The length of each block in the ring, set before it is handed over.
  std::array<std::size_t, kBlockCount> lengths_{};

  // The receiving thread's own: the block being filled and how full it is.
  std::uint64_t filling_ = 0;
  std::size_t filled_ = 0;
  bool claimed_ = false;
  std::optional<Status> outcome_;  // set once the thread is joined

  std::mutex mutex_;
  Shared shared_;                        // guarded by mutex_
  std::condition_variable block_ready_;  // a block was handed over, or closing
  std::condition_variable block_freed_;  // a block was written, or a write failed

  std::thread thread_;  // last: starts once everything above is set up
};

}  // namespace wrenfold::update
