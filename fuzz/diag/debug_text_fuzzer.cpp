// Feeds any bytes to the debug quoting. Each form must be UTF-8 without a raw
// control character, and must read back, escape by escape, to what it shows:
// the bytes themselves for a path, the text with each bad sequence replaced
// for a text, so that two different inputs never look the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "diag/debug_text.h"
#include "text/utf8.h"

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  std::abort();  // the forms write lower-case digits only
}

// Undoes the escapes of a quoted form; aborts on anything it cannot read.
std::string unquote(std::string_view quoted, char quote) {
  if (quoted.size() < 2 || quoted.front() != quote || quoted.back() != quote) std::abort();
  const std::string_view body = quoted.substr(1, quoted.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == quote) std::abort();  // an unescaped quote would end the form early
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i == body.size()) std::abort();
    switch (body[i]) {
      case '\\': out += '\\'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case '0': out += '\0'; break;
      case 'x': {
        if (i + 2 >= body.size()) std::abort();
        out += static_cast<char>(hex_value(body[i + 1]) << 4 | hex_value(body[i + 2]));
        i += 2;
        break;
      }
      case 'u': {
        if (i + 1 >= body.size() || body[i + 1] != '{') std::abort();
        std::uint32_t code = 0;
        for (i += 2; i < body.size() && body[i] != '}'; ++i) code = code << 4 | hex_value(body[i]);
        if (i == body.size()) std::abort();
        text::append_utf8(out, code);
        break;
      }
      default:
        if (body[i] != quote) std::abort();
        out += quote;
    }
  }
  return out;
}

void check_form(const std::string& form) {
  if (!text::is_valid_utf8(form)) std::abort();
  for (const char c : form) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const std::string path = diag::debug_quoted(input, diag::Quoting::path);
  check_form(path);
  if (unquote(path, '"') != input) std::abort();

  const std::string text = diag::debug_quoted(input, diag::Quoting::text);
  check_form(text);
  if (unquote(text, '"') != text::to_utf8_lossy(input)) std::abort();

  const std::string character = diag::debug_quoted(input, diag::Quoting::character);
  check_form(character);
  if (unquote(character, '\'') != text::to_utf8_lossy(input)) std::abort();
  return 0;
}
