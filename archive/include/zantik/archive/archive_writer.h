#pragma once
// Gathers frames as they are decoded and hands them to the archive in batches, one transaction
// each, so that storing a frame costs a small part of a millisecond even for a recording or a
// log of thousands of frames. Live roads, where frames come a minute apart, flush after each line
// so that a frame heard is on disk at once.
//
// When a store fails, the next may be held back for a while (set_retry_wait): a database that
// another program holds costs its busy timeout at every try, and decoding must not wait on it
// batch after batch. Frames queue meanwhile (up to kMaxKeptFrames, then the archive keeps what it
// can), and Finish() tries once more whatever the wait.

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

#include "zantik/archive/archive.h"

namespace zantik::archive {

class ArchiveWriter {
 public:
  static constexpr std::size_t kDefaultBatch = 512;

  explicit ArchiveWriter(Archive* archive, std::size_t batch = kDefaultBatch);
  ~ArchiveWriter();  // Finish()
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  // After a failed store, no store is tried before `wait` has passed; none by default.
  void set_retry_wait(std::chrono::steady_clock::duration wait) { retry_wait_ = wait; }

  // Queues the frame, and stores the queue once it holds `batch` frames. False when that store
  // failed (the frames are kept by the archive; totals().error says why).
  bool Add(Frame frame);
  // Stores what is queued, and what the archive kept from calls that failed; held back while a
  // failure's retry wait lasts. False on failure, or while held back.
  bool Flush();
  // Flush, whatever the retry wait: the input ended.
  bool Finish();

  std::size_t queued() const { return queue_.size(); }
  // Over every store of this writer: frames added and already there (summed), frames kept in
  // memory and the error (as the last store left them), frames lost (summed).
  const StoreResult& totals() const { return totals_; }

 private:
  bool Waiting() const;
  bool StoreQueue();

  Archive* archive_;
  std::size_t batch_;
  std::vector<Frame> queue_;
  StoreResult totals_;
  std::chrono::steady_clock::duration retry_wait_{};
  std::optional<std::chrono::steady_clock::time_point> retry_at_;  // after a failure
};

}  // namespace zantik::archive
