#include "zantik/archive/archive_writer.h"

#include <algorithm>
#include <utility>

namespace zantik::archive {

ArchiveWriter::ArchiveWriter(Archive* archive, std::size_t batch)
    : archive_(archive), batch_(std::max<std::size_t>(batch, 1)) {
  queue_.reserve(batch_);
}

ArchiveWriter::~ArchiveWriter() { Flush(); }

bool ArchiveWriter::Add(Frame frame) {
  queue_.push_back(std::move(frame));
  if (queue_.size() < batch_) return true;
  return StoreQueue();
}

bool ArchiveWriter::Flush() { return StoreQueue(); }

bool ArchiveWriter::StoreQueue() {
  const StoreResult result = archive_->Store(queue_);
  queue_.clear();
  totals_.added += result.added;
  totals_.already += result.already;
  totals_.lost += result.lost;
  totals_.kept = result.kept;
  totals_.error = result.error;
  return result.ok();
}

}  // namespace zantik::archive
