#include "chunk_times.h"

namespace vxapi::detail {

void ChunkTimes::sent(int64_t dts) {
  if (dts == AV_NOPTS_VALUE || dts == last_) return;
  sent_.emplace_back(dts, last_);
  if (sent_.size() > KEPT) sent_.pop_front();
  last_ = dts;
}

int64_t ChunkTimes::slot_of(const AVFrame& frame) const {
  // Drained at the end, the frame held back is the last chunk's.
  if (frame.pkt_dts == AV_NOPTS_VALUE) return last_;
  for (auto it = sent_.rbegin(); it != sent_.rend(); ++it) {
    if (it->first == frame.pkt_dts) return it->second;
  }
  return AV_NOPTS_VALUE;
}

}  // namespace vxapi::detail
