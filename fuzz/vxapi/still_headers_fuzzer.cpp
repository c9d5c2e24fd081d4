// Feeds any bytes to every reader that looks at a still's own bytes without
// decoding it: the format sniffing, the JPEG header and its EXIF, EXIF held in
// other containers (a TIFF header), the PNG and WebP chunk walkers and the
// HEIF box walker. Each reader checks its own signature, so one input goes to
// all of them; each must stay within the input and answer within its range.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "heif_orientation.h"
#include "jpeg_header.h"
#include "still_exif.h"
#include "still_file.h"

namespace {

using namespace vxapi::detail;

bool is_exif_orientation(int orientation) { return orientation >= 1 && orientation <= 8; }

bool is_quarter_turn(int rotation) { return rotation == 0 || rotation == 90 || rotation == 180 || rotation == 270; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  (void)sniff_still_format(file);

  if (const auto header = read_jpeg_header(file)) {
    if (header->width < 0 || header->width > 0xFFFF || header->height < 0 || header->height > 0xFFFF) std::abort();
    if (!is_exif_orientation(header->orientation)) std::abort();
  }
  const int in_tiff = exif_orientation_in_tiff(file);
  if (!is_exif_orientation(in_tiff)) std::abort();
  if (!is_quarter_turn(orientation_from_exif(in_tiff).rotation)) std::abort();
  if (!is_exif_orientation(container_exif_orientation(file))) std::abort();
  if (!is_quarter_turn(heif_orientation(file).rotation)) std::abort();
  return 0;
}
