// Child protocol messages (package pictory): the service writes a Request to
// the child's standard input and reads a ResponseEnvelope from its standard
// output. Plain value records; see <proto/codec.h> for the entry points.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "proto/qk_data.h"

namespace proto::pictory {

// Any 32-bit value is held and passed on; the named ones equal the stored
// media types.
enum class ContentType : std::int32_t { Unknown = 0, Audio = 1, Image = 2, Video = 3 };

struct MediaInfo {
  std::string url{};
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float fps = 0;
  float duration = 0;
  std::uint32_t num_audio_channels = 0;
  std::string codec{};
  std::string artist{};
  std::string title{};
  std::int32_t rotation = 0;
  ContentType content_type = ContentType::Unknown;
  bool has_alpha_channel = false;
  bool supports_hw_decode = false;
  bool operator==(const MediaInfo&) const = default;
};

struct Request {
  std::string input{};
  std::string output{};
  // Absent selects the child's default transformation; present (even with
  // every field at its default) renders with the values as they stand.
  std::optional<qk::data::Transformation> transformation{};
  bool operator==(const Request&) const = default;
};

struct Response {
  std::optional<MediaInfo> metadata{};
  bool operator==(const Response&) const = default;
};

struct Error {
  std::string message{};
  bool operator==(const Error&) const = default;
};

struct ResponseEnvelope {
  // The oneof `result`; monostate when nothing is set.
  using Result = std::variant<std::monostate, Response, Error>;
  Result result{};
  bool operator==(const ResponseEnvelope&) const = default;
};

}  // namespace proto::pictory
