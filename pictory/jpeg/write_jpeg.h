#pragma once
// Writes a BGRA snapshot as a JPEG file (quality 70, 4:2:0). Blocking: the
// request loop runs it on its blocking pool and waits for it; it touches only
// its own inputs and the output file.

#include <cstdint>
#include <expected>
#include <string>
#include <variant>
#include <vector>

#include "common/io_error.h"

namespace pictory {

inline constexpr int JPEG_QUALITY = 70;
// The largest width or height the encoder writes (below the 65,535 a JPEG
// file could state).
inline constexpr std::uint32_t JPEG_MAX_SIDE = 65'500;

struct JpegBadImageData {
  std::uint64_t length = 0;    // bytes handed in
  std::uint32_t required = 0;  // width × height × 4, wrapping in 32 bits
};
struct JpegZeroImageDimensions {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// Any other refusal of the encoder (for instance a size above what a JPEG
// file can hold), with the encoder's own text.
struct JpegEncoderFailure {
  std::string message;
};

using JpegError = std::variant<JpegBadImageData, JpegZeroImageDimensions, IoError, JpegEncoderFailure>;

std::string debug_string(const JpegError& error);

// Checks that `pixels` hold width × height × 4 bytes (else bad image data and
// no file) and that no side exceeds JPEG_MAX_SIDE (else an encoder failure
// and no file), creates a new file beside `output` (an I/O error when it
// cannot; see ReplacementFile: `output`'s folder must not be a link), refuses
// a zero width or height (an empty file then takes the name), then encodes,
// writes and renames the file over `output`. Whatever `output` was, a link
// included, is replaced, never written through; a failed write leaves it as
// it was and removes the new file.
std::expected<void, JpegError> write_jpeg(std::vector<std::uint8_t> pixels, std::uint64_t byte_count,
                                          std::uint32_t width, std::uint32_t height, const std::string& output);

}  // namespace pictory
