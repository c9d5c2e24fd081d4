// JPEG through libjpeg-turbo's own decompressor: it honours the Adobe
// transform (RGB stored as RGB), CMYK and grey, reads every sampling layout
// its upsampler can build (TurboJPEG's calls refuse the unusual ones), and
// scales in the DCT, so a thumbnail of a large photo decodes only the
// coefficients it needs.
#include "colour_profile.h"
#include "jpeg_header.h"
#include "still_decoders.h"

// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace vxapi::detail {
namespace {

// More scans than any encoder writes (a full successive-approximation script
// has a few dozen); each costs a pass over the file's entropy-coded data, so
// a scan repeated thousands of times would hold the renderer for minutes.
constexpr int MAX_SCANS = 500;

// libjpeg ends the process on an error unless error_exit never returns: it
// jumps back into the guarded step with the message kept for the reply.
struct ErrorJump {
  jpeg_error_mgr manager{};
  jpeg_progress_mgr progress{};
  std::jmp_buf jump{};
  char message[JMSG_LENGTH_MAX] = {};
};

void jump_on_error(j_common_ptr info) {
  auto* error = reinterpret_cast<ErrorJump*>(info->err);
  (*info->err->format_message)(info, error->message);
  std::longjmp(error->jump, 1);
}

// Warnings (a damaged or cut-off file) are counted by libjpeg and the
// picture still comes out, as viewers show it; nothing goes to standard error.
void stay_quiet(j_common_ptr) {}

void limit_scans(j_common_ptr info) {
  const auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
  if (decompress->input_scan_number <= MAX_SCANS) return;
  auto* error = reinterpret_cast<ErrorJump*>(info->err);
  std::snprintf(error->message, sizeof error->message, "more than %d scans", MAX_SCANS);
  std::longjmp(error->jump, 1);
}

// One decompressor over the file's bytes, with its error manager at a fixed
// address for as long as the decompressor lives.
class Decompressor {
 public:
  explicit Decompressor(const StillFile& still) : still_(still) {
    info_.err = jpeg_std_error(&error_.manager);
    error_.manager.error_exit = jump_on_error;
    error_.manager.output_message = stay_quiet;
    error_.progress.progress_monitor = limit_scans;
    if (setjmp(error_.jump) != 0) throw std::bad_alloc();  // only allocation can fail here
    jpeg_create_decompress(&info_);
    created_ = true;
    info_.progress = &error_.progress;
  }
  ~Decompressor() {
    if (created_) jpeg_destroy_decompress(&info_);
  }
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;

  // Runs `step`, a series of libjpeg calls, and turns an error inside it into
  // a value. `step` must own nothing with a destructor: the error leaves it
  // by a long jump.
  template <typename Step>
  Result<void> guarded(const char* what, Step&& step) {
    if (setjmp(error_.jump) != 0) {
      return fail(RenderError::Library, std::string(what) + ": " + error_.message + ": " + still_.path);
    }
    step(info_);
    return {};
  }

  // Reads the header from the file's bytes; `jpeg` is the decompressor of
  // a guarded step.
  void read_header(jpeg_decompress_struct& jpeg) {
    jpeg_mem_src(&jpeg, still_.bytes.data(), static_cast<unsigned long>(still_.bytes.size()));
    jpeg_read_header(&jpeg, TRUE);
  }

 private:
  jpeg_decompress_struct info_{};
  ErrorJump error_;
  const StillFile& still_;
  bool created_ = false;
};

// Adobe's CMYK JPEGs store the inks inverted (255 is no ink): the visible
// colour is then the plain product with black. Works in place.
void cmyk_to_bgr0(uint8_t* pixels, int width) {
  for (int x = 0; x < width; ++x, pixels += 4) {
    const unsigned c = pixels[0], m = pixels[1], y = pixels[2], k = pixels[3];
    pixels[0] = static_cast<uint8_t>((y * k + 127) / 255);
    pixels[1] = static_cast<uint8_t>((m * k + 127) / 255);
    pixels[2] = static_cast<uint8_t>((c * k + 127) / 255);
    pixels[3] = 255;
  }
}

}  // namespace

Result<void> describe_jpeg(const StillFile& still, MediaInfo& info) {
  Decompressor decompressor(still);
  int width = 0, height = 0;
  auto read = decompressor.guarded("JPEG header", [&](jpeg_decompress_struct& jpeg) {
    decompressor.read_header(jpeg);
    width = static_cast<int>(jpeg.image_width);
    height = static_cast<int>(jpeg.image_height);
  });
  if (!read) return read;
  info.codec = "mjpeg";
  info.stored_width = width;
  info.stored_height = height;
  if (const auto header = read_jpeg_header(still.bytes)) {
    const Orientation orientation = orientation_from_exif(header->orientation);
    info.rotation = orientation.rotation;
    info.mirror = orientation.mirror;
  }
  return {};
}

Result<FramePtr> decode_jpeg(const StillFile& still, int reduction) {
  Decompressor decompressor(still);
  bool grey = false, cmyk = false;
  int stored_width = 0, stored_height = 0, width = 0, height = 0;
  auto prepared = decompressor.guarded("JPEG header", [&](jpeg_decompress_struct& jpeg) {
    decompressor.read_header(jpeg);
    stored_width = static_cast<int>(jpeg.image_width);
    stored_height = static_cast<int>(jpeg.image_height);
    grey = jpeg.jpeg_color_space == JCS_GRAYSCALE;
    cmyk = jpeg.jpeg_color_space == JCS_CMYK || jpeg.jpeg_color_space == JCS_YCCK;
    jpeg.out_color_space = grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_EXT_BGRX;
    jpeg.scale_num = 1;
    jpeg.scale_denom = 1u << std::clamp(reduction, 0, 3);
    jpeg_calc_output_dimensions(&jpeg);
    width = static_cast<int>(jpeg.output_width);
    height = static_cast<int>(jpeg.output_height);
  });
  if (!prepared) return std::unexpected(prepared.error());
  if (!acceptable_size(stored_width, stored_height)) return fail(RenderError::RefusedSize, "picture too large");
  auto frame = allocate_frame(width, height, grey ? AV_PIX_FMT_GRAY8 : AV_PIX_FMT_BGR0);
  if (!frame) return frame;
  AVFrame& out = **frame;
  // Grey JPEG samples span 0..255, unlike video's luma.
  out.color_range = AVCOL_RANGE_JPEG;
  uint8_t* const pixels = out.data[0];
  const ptrdiff_t pitch = out.linesize[0];
  auto decoded = decompressor.guarded("decoding the JPEG", [&](jpeg_decompress_struct& jpeg) {
    jpeg_start_decompress(&jpeg);
    while (jpeg.output_scanline < jpeg.output_height) {
      JSAMPROW row = pixels + pitch * static_cast<ptrdiff_t>(jpeg.output_scanline);
      if (jpeg_read_scanlines(&jpeg, &row, 1) != 1) break;  // a cut-off file gives no more rows
    }
  });
  if (!decoded) return std::unexpected(decoded.error());
  if (cmyk) {
    for (int y = 0; y < height; ++y) cmyk_to_bgr0(pixels + pitch * y, width);
  }
  attach_icc_profile(out, read_jpeg_icc_profile(still.bytes));
  return frame;
}

}  // namespace vxapi::detail
