// The failure of decoding any message: a description and the path of
// (message name, field name) pairs that lead to the failing value, innermost
// first. The names point at static strings of the message tables.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace proto {

struct DecodeError {
  std::string description;
  std::vector<std::pair<std::string_view, std::string_view>> stack;

  bool operator==(const DecodeError&) const = default;
};

// "failed to decode Protobuf message: Msg.field: ...: description"
std::string to_string(const DecodeError& error);

// DecodeError { description: "...", stack: [("Msg", "field"), ...] }
std::string debug_string(const DecodeError& error);

}  // namespace proto
