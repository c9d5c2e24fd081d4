#pragma once
// The enumerations stored by name inside the records. A value's number is its
// position in the list; the names are the stored text.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tessary::db::models {

enum class MediaType : std::uint8_t { Unknown, Audio, Image, Video };
enum class SnapshotState : std::uint8_t { Scheduled, Finished, Failed };
enum class AlphaType : std::uint8_t { Straight, Premultiplied, Disabled };

inline constexpr std::array<std::string_view, 4> MEDIA_TYPE_NAMES = {"Unknown", "Audio", "Image", "Video"};
inline constexpr std::array<std::string_view, 3> SNAPSHOT_STATE_NAMES = {"Scheduled", "Finished", "Failed"};
inline constexpr std::array<std::string_view, 3> ALPHA_TYPE_NAMES = {"Straight", "Premultiplied", "Disabled"};

constexpr std::string_view name_of(MediaType value) { return MEDIA_TYPE_NAMES[static_cast<std::size_t>(value)]; }
constexpr std::string_view name_of(SnapshotState value) {
  return SNAPSHOT_STATE_NAMES[static_cast<std::size_t>(value)];
}
constexpr std::string_view name_of(AlphaType value) { return ALPHA_TYPE_NAMES[static_cast<std::size_t>(value)]; }

}  // namespace tessary::db::models
