#include "write_jpeg.h"

#include "over_white.h"

#include "diag/debug_text.h"
#include <turbojpeg.h>

#include <memory>

#include "replacement_file.h"

namespace pictory {
namespace {

struct CompressorDeleter {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using Compressor = std::unique_ptr<void, CompressorDeleter>;

struct JpegBufferDeleter {
  void operator()(unsigned char* buffer) const { tjFree(buffer); }
};
using JpegBuffer = std::unique_ptr<unsigned char, JpegBufferDeleter>;

// width × 4 × height in 64 bits; an overflow counts as more than any buffer.
bool holds_image(std::uint64_t byte_count, std::uint32_t width, std::uint32_t height) {
  std::uint64_t required = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(width) * 4, static_cast<std::uint64_t>(height), &required))
    return false;
  return byte_count >= required;
}

}  // namespace

std::string debug_string(const JpegError& error) {
  struct Printer {
    std::string operator()(const JpegBadImageData& e) const {
      return "BadImageData { length: " + std::to_string(e.length) + ", required: " + std::to_string(e.required) + " }";
    }
    std::string operator()(const JpegZeroImageDimensions& e) const {
      return "ZeroImageDimensions { width: " + std::to_string(e.width) + ", height: " + std::to_string(e.height) + " }";
    }
    std::string operator()(const IoError& e) const { return "Io(" + debug_string(e) + ")"; }
    std::string operator()(const JpegEncoderFailure& e) const {
      return "Encoder(" + diag::debug_quoted(e.message) + ")";
    }
  };
  return std::visit(Printer{}, error);
}

std::expected<void, JpegError> write_jpeg(std::vector<std::uint8_t> pixels, std::uint64_t byte_count,
                                          std::uint32_t width, std::uint32_t height, const std::string& output) {
  // The count stated by the caller is what is checked, but never beyond the
  // bytes that really exist.
  if (byte_count > pixels.size()) byte_count = pixels.size();
  if (!holds_image(byte_count, width, height))
    return std::unexpected(JpegBadImageData{byte_count, width * height * 4u});

  // The encoder refuses such a side only once it has begun: checked here, no
  // empty file is left behind.
  if (width > JPEG_MAX_SIDE || height > JPEG_MAX_SIDE)
    return std::unexpected(
        JpegEncoderFailure{"Maximum supported image dimension is " + std::to_string(JPEG_MAX_SIDE) + " pixels"});

  // An empty file under the output's name would pass for a thumbnail: a
  // picture without pixels is refused before anything is created, and
  // whatever the name held stays as it was.
  if (width == 0 || height == 0) return std::unexpected(JpegZeroImageDimensions{width, height});

  auto file = ReplacementFile::create(output);
  if (!file) return std::unexpected(file.error());

  const Compressor compressor(tjInitCompress());
  if (!compressor) return std::unexpected(JpegEncoderFailure{tjGetErrorStr2(nullptr)});

  composite_over_white(pixels);

  unsigned char* encoded = nullptr;
  unsigned long encoded_size = 0;
  const int w = static_cast<int>(width);
  const int h = static_cast<int>(height);
  const int rc = tjCompress2(compressor.get(), pixels.data(), w, 0, h, TJPF_BGRA, &encoded, &encoded_size, TJSAMP_420,
                             JPEG_QUALITY, 0);
  const JpegBuffer owned(encoded);
  if (rc != 0) return std::unexpected(JpegEncoderFailure{tjGetErrorStr2(compressor.get())});

  // A failed write leaves the name as it was: the partial file goes with
  // `file`.
  if (auto written = file->write_all(owned.get(), encoded_size); !written) return std::unexpected(written.error());
  auto published = file->publish();
  if (!published) return std::unexpected(published.error());
  return {};
}

}  // namespace pictory
