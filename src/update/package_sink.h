// Writing a package to its file as it arrives while a thread of its own
// hashes it, so that the hash overlaps with the transfer.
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

#include "lib/minisign/minisign.h"
#include "lib/result.h"
#include "platform/file.h"

namespace wrenfold::update {

// The receiving thread appends each piece to the file as it comes, while
// the piece is still in that core's cache, and copies it into blocks of a
// fixed ring; each full block goes to a thread owned by the sink that adds
// it to the verifier's hash. At most kBlockCount blocks of kBlockBytes are
// held, whatever the package's size: when the hash is that far behind,
// take() waits for it. The legacy signature form, which has no streamed
// hash, gets neither ring nor thread.
//
// Pieces are written as they come rather than gathered into larger writes:
// on Linux, writes of a few hundred KiB into a file that grows to a GiB
// cost the receiving thread a third to a half more CPU than the transport's
// 16 KiB records do (bench/update).
//
// While the thread runs it is the only user of the verifier and reads the
// blocks handed to it with their lengths; after finish() or abandon() the verifier is the
// caller's again. Apart from `shared_`, under its lock, every other member
// is the receiving thread's. The destructor abandons. Not copyable, not
// movable.
class PackageSink {
 public:
  static constexpr std::size_t kBlockBytes = 256 * 1024;
  static constexpr std::size_t kBlockCount = 8;

  // Starts the thread for the prehashed form. `verifier` must outlive the
  // sink.
  PackageSink(platform::AppendFile file, minisign::PackageVerifier& verifier);
  PackageSink(const PackageSink&) = delete;
  PackageSink& operator=(const PackageSink&) = delete;
  ~PackageSink();

  // Appends `bytes` to the file and queues them for the hash. Error: the
  // file's write error; nothing is taken after one.
  Status take(std::string_view bytes);

  // Waits until every byte taken is hashed, closes the file and joins the
  // thread. Error: the write error of an earlier take(). Later calls return
  // the same.
  Status finish();

  // Drops what is not yet hashed, closes the file and joins the thread;
  // every byte taken is in the file. Nothing happens after finish() or
  // abandon().
  void abandon();

 private:
  // What the two threads share, guarded by `mutex_`.
  struct Shared {
    std::uint64_t handed_over = 0;  // blocks given to the thread
    std::uint64_t hashed = 0;       // blocks the thread is done with
    bool closing = false;           // no more blocks will come
    bool dropping = false;          // blocks not yet hashed are not wanted
  };

  void run();
  std::byte* block(std::uint64_t index) { return ring_.get() + (index % block_count_) * kBlockBytes; }
  // Waits until the block to fill next is free.
  void claim_block();
  // Gives the block being filled to the thread.
  void hand_over();
  void stop(bool drop);

  platform::AppendFile file_;
  minisign::PackageVerifier& verifier_;
  const std::size_t block_count_;
  const std::unique_ptr<std::byte[]> ring_;
  // The length of each block in the ring, set before it is handed over.
  std::array<std::size_t, kBlockCount> lengths_{};

  // The block being filled (a count of blocks since the start) and how full
  // it is.
  std::uint64_t filling_ = 0;
  std::size_t filled_ = 0;
  bool claimed_ = false;
  std::optional<std::string> write_error_;
  std::optional<Status> outcome_;  // set once the sink has stopped

  std::mutex mutex_;
  Shared shared_;                         // guarded by mutex_
  std::condition_variable block_ready_;   // a block was handed over, or closing
  std::condition_variable block_hashed_;  // the thread is done with a block

  std::thread thread_;  // prehashed form only
};

}  // namespace wrenfold::update
