#include "heif_orientation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace vxapi::detail {
namespace {

uint32_t be(std::span<const uint8_t> data, size_t at, size_t bytes) {
  uint32_t value = 0;
  for (size_t i = 0; i < bytes; ++i) value = value << 8 | data[at + i];
  return value;
}

struct Box {
  char type[4];
  std::span<const uint8_t> body;
};

// The boxes laid one after another in `data`; stops at the first that does
// not fit.
std::vector<Box> boxes(std::span<const uint8_t> data) {
  std::vector<Box> found;
  size_t at = 0;
  while (data.size() - at >= 8) {
    uint64_t size = be(data, at, 4);
    size_t header = 8;
    if (size == 1) {
      if (data.size() - at < 16) break;
      size = uint64_t{be(data, at + 8, 4)} << 32 | be(data, at + 12, 4);
      header = 16;
    } else if (size == 0) {
      size = data.size() - at;
    }
    if (size < header || size > data.size() - at) break;
    Box box{};
    std::memcpy(box.type, &data[at + 4], 4);
    box.body = data.subspan(at + header, static_cast<size_t>(size) - header);
    found.push_back(box);
    at += static_cast<size_t>(size);
  }
  return found;
}

std::optional<Box> child(std::span<const uint8_t> data, const char* type) {
  for (const Box& box : boxes(data)) {
    if (std::memcmp(box.type, type, 4) == 0) return box;
  }
  return std::nullopt;
}

// Full boxes start with a version byte and 24 bits of flags.
constexpr size_t FULL_BOX_HEADER = 4;

std::optional<uint32_t> primary_item(std::span<const uint8_t> meta) {
  const auto pitm = child(meta, "pitm");
  if (!pitm || pitm->body.size() < FULL_BOX_HEADER + 2) return std::nullopt;
  const bool wide = pitm->body[0] != 0;
  if (wide && pitm->body.size() < FULL_BOX_HEADER + 4) return std::nullopt;
  return be(pitm->body, FULL_BOX_HEADER, wide ? 4 : 2);
}

// The 1-based property indexes associated with `item`, in the file's order.
std::vector<uint32_t> associations(std::span<const uint8_t> ipma, uint32_t item) {
  std::vector<uint32_t> indexes;
  if (ipma.size() < FULL_BOX_HEADER + 4) return indexes;
  const uint8_t version = ipma[0];
  const bool wide_index = (ipma[3] & 1) != 0;
  const size_t id_bytes = version < 1 ? 2 : 4;
  const uint32_t entries = be(ipma, FULL_BOX_HEADER, 4);
  size_t at = FULL_BOX_HEADER + 4;
  for (uint32_t e = 0; e < entries; ++e) {
    if (ipma.size() - at < id_bytes + 1) break;
    const uint32_t id = be(ipma, at, id_bytes);
    const uint8_t count = ipma[at + id_bytes];
    at += id_bytes + 1;
    const size_t index_bytes = wide_index ? 2 : 1;
    if (ipma.size() - at < size_t{count} * index_bytes) break;
    for (uint8_t i = 0; i < count; ++i, at += index_bytes) {
      const uint32_t raw = be(ipma, at, index_bytes);
      if (id == item) indexes.push_back(raw & (wide_index ? 0x7FFFu : 0x7Fu));
    }
    if (id == item) break;
  }
  return indexes;
}

// A viewer's rectangle, inclusive corners, while the crop so far is turned
// by `view`: the same rectangle in stored pixels.
StoredCrop stored_rect(const StoredCrop& crop, const Orientation& view, int x0, int y0, int x1, int y1) {
  const int sw = crop.width, sh = crop.height;
  // Where a pixel of the turned picture comes from in the cropped stored
  // one: undo the clockwise turn, then the mirror.
  const auto source = [&](int x, int y) {
    int u = x, v = y;
    switch (view.rotation) {
      case 90: u = y, v = sh - 1 - x; break;
      case 180: u = sw - 1 - x, v = sh - 1 - y; break;
      case 270: u = sw - 1 - y, v = x; break;
      default: break;
    }
    if (view.mirror) u = sw - 1 - u;
    return std::pair{u, v};
  };
  const auto [u0, v0] = source(x0, y0);
  const auto [u1, v1] = source(x1, y1);
  return {crop.left + std::min(u0, u1), crop.top + std::min(v0, v1), std::abs(u1 - u0) + 1, std::abs(v1 - v0) + 1};
}

// Applies a "clap" body (eight 32-bit fields: width, height, horizontal and
// vertical offset of the centre, each as numerator and denominator) to the
// picture as it is seen so far; false when it cannot be read or leaves
// nothing. Rounded as libheif rounds, so that both show the same pixels.
bool apply_clean_aperture(std::span<const uint8_t> body, const Orientation& view, StoredCrop& crop) {
  if (body.size() < 32) return false;
  const auto field = [&](size_t i) { return be(body, 4 * i, 4); };
  const auto fraction = [&](size_t numerator, bool is_signed) -> std::optional<double> {
    const uint32_t denominator = field(numerator + 1);
    if (denominator == 0) return std::nullopt;
    const double value =
        is_signed ? static_cast<double>(static_cast<int32_t>(field(numerator))) : static_cast<double>(field(numerator));
    return value / denominator;
  };
  const auto clean_width = fraction(0, false), clean_height = fraction(2, false);
  const auto horizontal = fraction(4, true), vertical = fraction(6, true);
  if (!clean_width || !clean_height || !horizontal || !vertical) return false;
  const bool turned = view.rotation % 180 != 0;
  const int seen_width = turned ? crop.height : crop.width;
  const int seen_height = turned ? crop.width : crop.height;
  // The aperture is centred on the picture's centre moved by the offsets.
  const auto edges = [](double clean, double offset, int size) {
    const double first = std::floor(offset + (size - 1) / 2.0 - (clean - 1) / 2.0);
    const double last = std::floor(clean - 1 + first + 0.5);
    return std::pair{std::max(0.0, first), std::min(static_cast<double>(size - 1), last)};
  };
  const auto [left, right] = edges(*clean_width, *horizontal, seen_width);
  const auto [top, bottom] = edges(*clean_height, *vertical, seen_height);
  if (!(left <= right) || !(top <= bottom)) return false;
  crop = stored_rect(crop, view, static_cast<int>(left), static_cast<int>(top), static_cast<int>(right),
                     static_cast<int>(bottom));
  return true;
}

}  // namespace

Orientation heif_orientation(std::span<const uint8_t> file) { return heif_view(file, 1, 1).orientation; }

HeifView heif_view(std::span<const uint8_t> file, int width, int height) {
  const auto meta = child(file, "meta");
  if (!meta || meta->body.size() < FULL_BOX_HEADER) return {};
  const auto meta_children = meta->body.subspan(FULL_BOX_HEADER);
  const auto item = primary_item(meta_children);
  const auto iprp = child(meta_children, "iprp");
  if (!item || !iprp) return {};
  const auto ipco = child(iprp->body, "ipco");
  const auto ipma = child(iprp->body, "ipma");
  if (!ipco || !ipma) return {};
  const std::vector<Box> properties = boxes(ipco->body);

  // The picture seen is rotate(clockwise) after mirror(left-right) of the
  // stored one, cropped; each property applies on top of what came before.
  Orientation view;
  int clockwise = 0;
  StoredCrop crop{0, 0, width, height};
  bool cropped = false;
  for (uint32_t index : associations(ipma->body, *item)) {
    if (index == 0 || index > properties.size()) continue;
    const Box& property = properties[index - 1];
    if (property.body.empty()) continue;
    if (std::memcmp(property.type, "irot", 4) == 0) {
      clockwise -= 90 * (property.body[0] & 3);  // irot turns counter-clockwise
    } else if (std::memcmp(property.type, "imir", 4) == 0) {
      // Mode 1 mirrors left to right; mode 0 flips top to bottom, which is
      // a left-right mirror turned half round (what libheif, libavif and
      // the producers write). Mirroring reverses the turns made before it.
      clockwise = (property.body[0] & 1) ? -clockwise : 180 - clockwise;
      view.mirror = !view.mirror;
    } else if (std::memcmp(property.type, "clap", 4) == 0 && width > 0 && height > 0) {
      cropped = apply_clean_aperture(property.body, view, crop) || cropped;
    }
    view.rotation = ((clockwise % 360) + 360) % 360;
  }
  HeifView seen{view, std::nullopt};
  if (cropped && (crop.width != width || crop.height != height)) seen.crop = crop;
  return seen;
}

}  // namespace vxapi::detail
