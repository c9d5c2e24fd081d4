#include "heif_orientation.h"

#include <cstring>
#include <optional>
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

}  // namespace

Orientation heif_orientation(std::span<const uint8_t> file) {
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
  // stored one; each property applies on top of what came before.
  bool mirror = false;
  int clockwise = 0;
  for (uint32_t index : associations(ipma->body, *item)) {
    if (index == 0 || index > properties.size()) continue;
    const Box& property = properties[index - 1];
    if (property.body.empty()) continue;
    if (std::memcmp(property.type, "irot", 4) == 0) {
      clockwise -= 90 * (property.body[0] & 3);  // irot turns counter-clockwise
    } else if (std::memcmp(property.type, "imir", 4) == 0) {
      // Mirroring reverses the sense of the turns already made; about a
      // horizontal axis (axis 1) it is a left-right mirror turned half round.
      clockwise = (property.body[0] & 1) ? 180 - clockwise : -clockwise;
      mirror = !mirror;
    }
  }
  return {mirror, ((clockwise % 360) + 360) % 360};
}

}  // namespace vxapi::detail
