#include "picture_memory.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <sys/mman.h>

#include <array>
#include <cstdint>

namespace vxapi::detail {
namespace {

// Planes start on boundaries as wide as the widest vector loads FFmpeg
// makes, and each has as many bytes again behind it for reads past its end,
// as FFmpeg's own buffers have.
constexpr size_t PLANE_ALIGNMENT = 64;
constexpr size_t PLANE_PADDING = 16 + PLANE_ALIGNMENT;
// Mapped in whole huge pages, which the system fills 2 MiB a fault where it
// allows them: a 4K picture costs a dozen faults rather than six thousand,
// which in a fresh process is most of what the picture costs.
constexpr size_t HUGE_PAGE = size_t{2} << 20;

size_t round_up(size_t value, size_t step) { return (value + step - 1) / step * step; }

void unmap_picture(void* length, uint8_t* data) { munmap(data, reinterpret_cast<uintptr_t>(length)); }

// Row lengths of a picture `width` pixels wide that each plane's alignment
// divides, widened as FFmpeg widens them: all together, so that the planes
// keep their ratios (a 4:2:0 luma row twice a chroma row).
bool aligned_linesizes(AVPixelFormat format, int width, const int (&alignment)[AV_NUM_DATA_POINTERS],
                       std::array<int, 4>& linesizes) {
  for (int widenings = 0; widenings < 32; ++widenings) {
    if (av_image_fill_linesizes(linesizes.data(), format, width) < 0) return false;
    bool aligned = true;
    for (size_t i = 0; i < linesizes.size(); ++i) {
      if (alignment[i] > 0 && linesizes[i] % alignment[i] != 0) aligned = false;
    }
    if (aligned) return true;
    width += width & ~(width - 1);  // the next width with one more trailing zero bit
  }
  return false;
}

struct Layout {
  std::array<int, 4> linesizes{};
  std::array<size_t, 4> offsets{};
  size_t bytes = 0;  // samples and padding of every plane
};

bool lay_out(AVCodecContext& context, const AVFrame& frame, Layout& layout) {
  const auto format = static_cast<AVPixelFormat>(frame.format);
  int width = frame.width, height = frame.height;
  int alignment[AV_NUM_DATA_POINTERS] = {};
  avcodec_align_dimensions2(&context, &width, &height, alignment);
  if (!aligned_linesizes(format, width, alignment, layout.linesizes)) return false;
  std::array<ptrdiff_t, 4> strides{};
  for (size_t i = 0; i < strides.size(); ++i) strides[i] = layout.linesizes[i];
  std::array<size_t, 4> sizes{};
  if (av_image_fill_plane_sizes(sizes.data(), format, height, strides.data()) < 0) return false;
  for (size_t i = 0; i < sizes.size(); ++i) {
    layout.offsets[i] = layout.bytes;
    if (sizes[i] > 0) layout.bytes += round_up(sizes[i] + PLANE_PADDING, PLANE_ALIGNMENT);
  }
  return true;
}

bool laid_out_here(const AVCodecContext& context, const AVFrame& frame) {
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
  constexpr uint64_t NOT_PLANES = AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM;
  return descriptor && !(descriptor->flags & NOT_PLANES) && frame.width > 0 && frame.height > 0 && context.codec &&
         (context.codec->capabilities & AV_CODEC_CAP_DR1);
}

}  // namespace

int get_picture_buffer(AVCodecContext* context, AVFrame* frame, int flags) {
  Layout layout;
  if (!laid_out_here(*context, *frame) || !lay_out(*context, *frame, layout) || layout.bytes <= LARGE_PICTURE_BYTES) {
    return avcodec_default_get_buffer2(context, frame, flags);
  }
  const size_t length = round_up(layout.bytes, HUGE_PAGE);
  void* memory = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return AVERROR(ENOMEM);
  madvise(memory, length, MADV_HUGEPAGE);  // a hint: without it, ordinary pages
  auto* base = static_cast<uint8_t*>(memory);
  // The release callback is given the data but not the size, so the length
  // rides in the opaque pointer rather than in an allocation of its own.
  frame->buf[0] = av_buffer_create(base, length, unmap_picture,
                                   reinterpret_cast<void*>(length),  // NOLINT(performance-no-int-to-ptr)
                                   0);
  if (!frame->buf[0]) {
    munmap(memory, length);
    return AVERROR(ENOMEM);
  }
  for (size_t i = 0; i < layout.linesizes.size(); ++i) {
    if (layout.linesizes[i] == 0) continue;
    frame->data[i] = base + layout.offsets[i];
    frame->linesize[i] = layout.linesizes[i];
  }
  frame->extended_data = frame->data;
  return 0;
}

}  // namespace vxapi::detail
