#pragma once
// Gathers frames as they are decoded and hands them to the archive in batches, one transaction
// each, so that storing a frame costs a small part of a millisecond even for a recording or a
// log of thousands of frames. Live roads, where frames come a minute apart, flush after each line
// so that a frame heard is on disk at once.

#include <cstddef>
#include <vector>

#include "zantik/archive/archive.h"

namespace zantik::archive {

class ArchiveWriter {
 public:
  static constexpr std::size_t kDefaultBatch = 512;

  explicit ArchiveWriter(Archive* archive, std::size_t batch = kDefaultBatch);
  ~ArchiveWriter();  // flushes
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  // Queues the frame, and stores the queue once it holds `batch` frames. False when that store
  // failed (the frames are kept by the archive; totals().error says why).
  bool Add(Frame frame);
  // Stores what is queued, and what the archive kept from calls that failed. False on failure.
  bool Flush();

  std::size_t queued() const { return queue_.size(); }
  // Over every store of this writer: frames added and already there (summed), frames kept in
  // memory and the error (as the last store left them), frames lost (summed).
  const StoreResult& totals() const { return totals_; }

 private:
  bool StoreQueue();

  Archive* archive_;
  std::size_t batch_;
  std::vector<Frame> queue_;
  StoreResult totals_;
};

}  // namespace zantik::archive
