#pragma once
// Records shared by the request side of pictory and the renderer wrapper.
// Plain values: texts are UTF-8, lists own their elements.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace pictory::bridge {

// Kind code of an effect variable as the request side hands it over.
enum class EffectVariableKind : std::uint8_t { Int = 0, Float = 1, Color = 2, Direction = 3, Double = 4 };

struct EffectVariableData {
  std::string name;
  std::string unused;  // always empty; the library has a slot for it
  std::string description;
  std::uint8_t kind = 0;  // an EffectVariableKind
  // The value in the first float, or a colour as red, green, blue, alpha.
  std::array<float, 4> value{};

  bool operator==(const EffectVariableData&) const = default;
};

struct EffectData {
  std::string name;
  std::string render_id;
  std::string uuid;
  std::string behavior_description;
  std::string category;
  std::vector<EffectVariableData> variables;

  bool operator==(const EffectData&) const = default;
};

// The media's own metadata as the rendering library reports it.
struct MediaData {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float fps = 0;
  float duration = 0;
  std::uint32_t num_audio_channels = 0;
  std::string codec;
  std::string artist;
  std::string title;
  std::int32_t rotation = 0;
  std::int32_t content_type = 0;
  bool supports_hw_decode = false;
  bool has_alpha_channel = false;
};

struct Insets {
  float left = 0;
  float top = 0;
  float right = 0;
  float bottom = 0;
};

struct SnapshotParams {
  double time = 0;
  std::uint32_t width = 0;  // requested size
  std::uint32_t height = 0;
  Insets insets;
  std::uint8_t flip = 0;  // flip code: 1 horizontal, 2 vertical, 3 both
  std::int32_t rotation = 0;
  std::uint8_t alpha = 0;  // alpha code: 0 straight, 1 premultiplied, 2 opaque
  bool png = false;
  bool use_default_native_rotation = false;
  std::int32_t native_rotation = 0;
  std::uint32_t native_width = 0;
  std::uint32_t native_height = 0;
};

// A rendered frame: width × height pixels of four bytes, blue, green, red, alpha.
struct Snapshot {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

}  // namespace pictory::bridge
