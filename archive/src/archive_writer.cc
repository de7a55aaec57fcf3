/*
 * Batches frames for Archive::Store and backs off after a store fails. Add stores once batch_
 * frames are queued. While a retry time is pending and fewer than kMaxKeptFrames are queued, Add
 * and Flush only queue, but Finish stores in any case. Added, already and lost counts add up
 * across stores, while kept and error show the last store.
 */
#include "zantik/archive/archive_writer.h"

#include <algorithm>
#include <utility>

namespace zantik::archive {

ArchiveWriter::ArchiveWriter(Archive* archive, std::size_t batch)
    : archive_(archive), batch_(std::max<std::size_t>(batch, 1)) {
  queue_.reserve(batch_);
}

ArchiveWriter::~ArchiveWriter() { Finish(); }

bool ArchiveWriter::Waiting() const {
  return retry_at_ && std::chrono::steady_clock::now() < *retry_at_ &&
         queue_.size() < kMaxKeptFrames;
}

bool ArchiveWriter::Add(Frame frame) {
  queue_.push_back(std::move(frame));
  if (queue_.size() < batch_) return true;
  if (Waiting()) return false;
  return StoreQueue();
}

bool ArchiveWriter::Flush() {
  if (Waiting()) return false;
  return StoreQueue();
}

bool ArchiveWriter::Finish() { return StoreQueue(); }

bool ArchiveWriter::StoreQueue() {
  // With nothing queued and nothing kept by the archive, Store is not called and the last outcome
  // stands.
  if (queue_.empty() && archive_->kept_count() == 0) return totals_.ok();
  const StoreResult result = archive_->Store(queue_);
  queue_.clear();
  totals_.added += result.added;
  totals_.already += result.already;
  totals_.lost += result.lost;
  totals_.kept = result.kept;
  totals_.error = result.error;
  if (result.ok()) {
    retry_at_.reset();
  } else {
    retry_at_ = std::chrono::steady_clock::now() + retry_wait_;
  }
  return result.ok();
}

}  // namespace zantik::archive
