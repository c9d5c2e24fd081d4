#include <proto/decode_error.h>

namespace pb {
namespace {

// Debug form of a text: quoted, with quotes and backslashes escaped.
void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

}  // namespace

std::string to_string(const DecodeError& error) {
  std::string out = "failed to decode Protobuf message: ";
  for (const auto& [message, field] : error.stack) {
    out += message;
    out += '.';
    out += field;
    out += ": ";
  }
  out += error.description;
  return out;
}

std::string debug_string(const DecodeError& error) {
  std::string out = "DecodeError { description: ";
  append_quoted(out, error.description);
  out += ", stack: [";
  bool first = true;
  for (const auto& [message, field] : error.stack) {
    if (!first) out += ", ";
    first = false;
    out += '(';
    append_quoted(out, message);
    out += ", ";
    append_quoted(out, field);
    out += ')';
  }
  out += "] }";
  return out;
}

}  // namespace pb
