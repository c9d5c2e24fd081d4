/*
 * Refuses HEIF grids and overlays whose size is over the limits, working from the item boxes
 * inside the top-level "meta" box alone. check_heif_items merges four child boxes into one map
 * keyed by item id: "iinf" gives each item's type, "iloc" where its data starts, "iref" the tiles
 * a grid names, and "iprp" each item's "ispe" width and height. Each grid or overlay is then
 * checked by check_derived, and grids naming one tile twice are flagged. A box cut short ends its
 * own reading and keeps what came before the cut.
 */
#include "heif_limits.h"

#include "media.h"

#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vxapi::detail {
namespace {

// Big-endian reads that never step past the end: a short read gives nothing.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> data) : data_(data) {}
  std::optional<uint64_t> read(size_t bytes) {
    // The bytes left are compared, and at_ never passes the end, so the subtraction cannot wrap; a
    // zero-byte read gives 0, which iloc's absent fields rely on.
    if (bytes > 8 || data_.size() - at_ < bytes) return std::nullopt;
    uint64_t value = 0;
    for (size_t i = 0; i < bytes; ++i) value = value << 8 | data_[at_ + i];
    at_ += bytes;
    return value;
  }
  bool skip(size_t bytes) {
    if (data_.size() - at_ < bytes) return false;
    at_ += bytes;
    return true;
  }
  size_t at() const { return at_; }
  std::span<const uint8_t> rest() const { return data_.subspan(at_); }

 private:
  std::span<const uint8_t> data_;
  size_t at_ = 0;
};

struct Box {
  char type[4];
  std::span<const uint8_t> body;
  bool is(const char* name) const { return std::memcmp(type, name, 4) == 0; }
};

std::vector<Box> boxes(std::span<const uint8_t> data) {
  std::vector<Box> found;
  size_t at = 0;
  // Each box is a 32-bit size, then a four-character type; a size of 1 means a 64-bit size
  // follows, and 0 that the box runs to the end of `data`.
  while (data.size() - at >= 8) {
    Reader header(data.subspan(at));
    uint64_t size = *header.read(4);
    Box box{};
    std::memcpy(box.type, &data[at + 4], 4);
    header.skip(4);
    if (size == 1) {
      const auto large = header.read(8);
      if (!large) break;
      size = *large;
    } else if (size == 0) {
      size = data.size() - at;
    }
    // A size shorter than its own header or reaching past the data ends the list with the boxes
    // before it; this also keeps `at` moving forward.
    if (size < header.at() || size > data.size() - at) break;
    box.body = data.subspan(at + header.at(), static_cast<size_t>(size) - header.at());
    found.push_back(box);
    at += static_cast<size_t>(size);
  }
  return found;
}

// Only this level is searched, and it is parsed again on each call.
std::optional<Box> child(std::span<const uint8_t> data, const char* type) {
  for (const Box& box : boxes(data)) {
    if (box.is(type)) return box;
  }
  return std::nullopt;
}

// Full boxes start with a version byte and 24 bits of flags.
constexpr size_t FULL_BOX_HEADER = 4;

struct Item {
  char type[4] = {};
  std::span<const uint8_t> first_extent;  // where its data starts
  std::vector<uint32_t> tiles;            // "dimg" references, in order
  std::optional<std::pair<uint64_t, uint64_t>> ispe;
};
using Items = std::map<uint32_t, Item>;

void read_types(const Box& iinf, Items& items) {
  Reader reader(iinf.body);
  const auto version = reader.read(1);
  // Skips the flags and the entry count; the entries are taken as the boxes that follow instead.
  if (!version || !reader.skip(3) || !reader.read(*version == 0 ? 2 : 4)) return;
  for (const Box& infe : boxes(reader.rest())) {
    Reader entry(infe.body);
    const auto entry_version = entry.read(1);
    // Only "infe" entries of version 2 or later hold an item type; others are passed over.
    if (!infe.is("infe") || !entry_version || *entry_version < 2 || !entry.skip(3)) continue;
    const auto id = entry.read(*entry_version == 2 ? 2 : 4);
    if (!id || !entry.skip(2) || entry.rest().size() < 4) continue;
    std::memcpy(items[static_cast<uint32_t>(*id)].type, entry.rest().data(), 4);
  }
}

// Where the first extent of each item lies, in the file or in "idat".
void read_locations(const Box& iloc, std::span<const uint8_t> file, std::span<const uint8_t> idat, Items& items) {
  Reader reader(iloc.body);
  const auto version = reader.read(1);
  if (!version || *version > 2 || !reader.skip(3)) return;
  const auto sizes = reader.read(1), more_sizes = reader.read(1);
  const auto count = reader.read(*version < 2 ? 2 : 4);
  if (!sizes || !more_sizes || !count) return;
  // Each field's width in bytes comes from a nibble: offset and length from the first byte, base
  // offset and, from version 1 on, extent index from the second; a width of 0 reads as 0.
  const size_t offset_size = *sizes >> 4, length_size = *sizes & 15, base_size = *more_sizes >> 4;
  const size_t index_size = *version >= 1 ? (*more_sizes & 15) : 0;
  for (uint64_t i = 0; i < *count; ++i) {
    const auto id = reader.read(*version < 2 ? 2 : 4);
    uint64_t method = 0;
    // From version 1 on, the low 4 bits of a 16-bit field give the construction method: 0 the
    // file, 1 "idat", and any other an empty source.
    if (*version >= 1) {
      const auto field = reader.read(2);
      if (!field) return;
      method = *field & 15;
    }
    const auto base = reader.read(base_size);
    const auto extents = reader.skip(2) ? reader.read(2) : std::nullopt;
    if (!id || !base || !extents) return;
    for (uint64_t e = 0; e < *extents; ++e) {
      const bool indexed = reader.skip(index_size);
      const auto offset = reader.read(offset_size), length = reader.read(length_size);
      if (!indexed || !offset || !length) return;
      // Only the first extent is kept, but the rest must still be read to reach the next item.
      if (e != 0) continue;
      const std::span<const uint8_t> source = method == 0 ? file : method == 1 ? idat : std::span<const uint8_t>();
      const uint64_t start = *base + *offset;
      if (start > source.size()) continue;
      const uint64_t available = source.size() - start;
      // A length of 0, or one past the end, takes everything up to the end: an "idat" of 100 bytes
      // with start 90 and length 20 gives 10 bytes. A start past the end leaves the extent unset.
      const uint64_t taken = *length == 0 || *length > available ? available : *length;
      items[static_cast<uint32_t>(*id)].first_extent =
          source.subspan(static_cast<size_t>(start), static_cast<size_t>(taken));
    }
  }
}

void read_tiles(const Box& iref, Items& items) {
  Reader reader(iref.body);
  const auto version = reader.read(1);
  if (!version || !reader.skip(3)) return;
  const size_t id_bytes = *version == 0 ? 2 : 4;
  for (const Box& reference : boxes(reader.rest())) {
    if (!reference.is("dimg")) continue;
    Reader entry(reference.body);
    const auto from = entry.read(id_bytes), count = entry.read(2);
    if (!from || !count) continue;
    // A second "dimg" from the same item appends to its list.
    std::vector<uint32_t>& tiles = items[static_cast<uint32_t>(*from)].tiles;
    for (uint64_t i = 0; i < *count; ++i) {
      const auto to = entry.read(id_bytes);
      if (!to) break;
      tiles.push_back(static_cast<uint32_t>(*to));
    }
  }
}

void read_sizes(const Box& iprp, Items& items) {
  const auto ipco = child(iprp.body, "ipco");
  if (!ipco) return;
  const std::vector<Box> properties = boxes(ipco->body);
  for (const Box& ipma : boxes(iprp.body)) {
    if (!ipma.is("ipma")) continue;
    Reader reader(ipma.body);
    const auto version = reader.read(1), flags = reader.read(3), entries = reader.read(4);
    if (!version || !flags || !entries) continue;
    // Bit 0 of the flags makes each property index 16 bits instead of 8; the index's top bit marks
    // the association essential and is masked off.
    const size_t index_bytes = (*flags & 1) ? 2 : 1;
    for (uint64_t e = 0; e < *entries; ++e) {
      const auto id = reader.read(*version < 1 ? 2 : 4), count = reader.read(1);
      if (!id || !count) break;
      for (uint64_t i = 0; i < *count; ++i) {
        const auto raw = reader.read(index_bytes);
        if (!raw) break;
        const uint64_t index = *raw & (index_bytes == 2 ? 0x7FFFu : 0x7Fu);
        // Indexes count from 1 into the "ipco" list; 0 names no property, and only "ispe" is used.
        if (index == 0 || index > properties.size() || !properties[index - 1].is("ispe")) continue;
        Reader ispe(properties[index - 1].body);
        const auto width = ispe.skip(FULL_BOX_HEADER) ? ispe.read(4) : std::nullopt;
        const auto height = ispe.read(4);
        // A later "ispe" for the same item replaces the earlier one.
        if (width && height) items[static_cast<uint32_t>(*id)].ispe.emplace(*width, *height);
      }
    }
  }
}

Failure refused(std::string text) { return Failure{RenderError::RefusedSize, std::move(text)}; }

// A grid's data: version, flags (bit 0: 32-bit sizes), rows - 1, columns
// - 1, output width and height. An overlay's: version, flags (the same bit),
// four 16-bit fill colours, output width and height.
Result<void> check_derived(const Item& item, const Items& items) {
  const bool grid = std::memcmp(item.type, "grid", 4) == 0;
  Reader reader(item.first_extent);
  const auto version = reader.read(1), flags = reader.read(1);
  if (!version || !flags) return fail(RenderError::Library, "HEIF derived picture without its description");
  std::optional<uint64_t> rows = 1, columns = 1;
  if (grid) {
    rows = reader.read(1);
    columns = reader.read(1);
  } else {
    reader.skip(8);
  }
  const size_t size_bytes = (*flags & 1) ? 4 : 2;
  const auto width = reader.read(size_bytes), height = reader.read(size_bytes);
  if (!rows || !columns || !width || !height) {
    return fail(RenderError::Library, "HEIF derived picture without its description");
  }
  const char* what = grid ? "HEIF grid" : "HEIF overlay";
  if (!acceptable_size(static_cast<int64_t>(*width), static_cast<int64_t>(*height))) {
    return std::unexpected(size_refused(what, static_cast<int64_t>(*width), static_cast<int64_t>(*height)));
  }
  if (!grid) return {};
  // The fields hold rows - 1 and columns - 1, one byte each, so at most 256 × 256; rows 3 and
  // columns 4 give 4 × 5 = 20 tiles. Taking the larger of that and the "dimg" count means neither
  // number alone can keep a grid under the limit.
  const uint64_t declared = (*rows + 1) * (*columns + 1);
  const uint64_t tiles = std::max<uint64_t>(declared, item.tiles.size());
  if (tiles > MAX_GRID_TILES) {
    return std::unexpected(refused("HEIF grid of " + std::to_string(tiles) + " tiles is over the limit of " +
                                   std::to_string(MAX_GRID_TILES) + " tiles"));
  }
  uint64_t pixels = 0;
  for (uint32_t tile : item.tiles) {
    const auto found = items.find(tile);
    // Tiles with no item or no "ispe" add no pixels; a tile named twice is counted twice.
    if (found == items.end() || !found->second.ispe) continue;
    const auto [tile_width, tile_height] = *found->second.ispe;
    if (!acceptable_size(static_cast<int64_t>(tile_width), static_cast<int64_t>(tile_height))) {
      return std::unexpected(
          size_refused("HEIF grid tile", static_cast<int64_t>(tile_width), static_cast<int64_t>(tile_height)));
    }
    pixels += tile_width * tile_height;
  }
  if (pixels > MAX_GRID_TILE_PIXELS) {
    return std::unexpected(refused("HEIF grid tiles of " + std::to_string(pixels) +
                                   " pixels in all are over the limit of " + std::to_string(MAX_GRID_TILE_PIXELS) +
                                   " pixels"));
  }
  return {};
}

}  // namespace

Result<HeifItemFacts> check_heif_items(std::span<const uint8_t> file) {
  HeifItemFacts facts;
  const auto meta = child(file, "meta");
  // With no "meta" box, or one too short for its header, the file passes with default facts.
  if (!meta || meta->body.size() < FULL_BOX_HEADER) return facts;
  const auto children = meta->body.subspan(FULL_BOX_HEADER);
  Items items;
  std::span<const uint8_t> idat;
  // "idat" is found before the walk so that an "iloc" ahead of it can still point into it.
  if (const auto box = child(children, "idat")) idat = box->body;
  for (const Box& box : boxes(children)) {
    if (box.is("iinf")) read_types(box, items);
    if (box.is("iloc")) read_locations(box, file, idat, items);
    if (box.is("iref")) read_tiles(box, items);
    if (box.is("iprp")) read_sizes(box, items);
  }
  // Items come in id order, so the first failing derived item by id gives the error; items without
  // an "iinf" type are passed over.
  for (const auto& [id, item] : items) {
    if (std::memcmp(item.type, "grid", 4) != 0 && std::memcmp(item.type, "iovl", 4) != 0) continue;
    if (auto checked = check_derived(item, items); !checked) return std::unexpected(checked.error());
    const std::set<uint32_t> distinct(item.tiles.begin(), item.tiles.end());
    if (distinct.size() != item.tiles.size()) facts.repeated_tiles = true;
  }
  return facts;
}

}  // namespace vxapi::detail
