/*
 * Converts 16-byte uuids to and from text and makes random version 4 uuids. parse_uuid strips
 * optional braces or a `urn:uuid:` prefix and checks every character. It then accepts either 32
 * bare digits, only when there are no braces or prefix, or the 8-4-4-4-12 hyphenated form. The
 * first problem it finds comes back as a UuidError alternative, which to_string turns into a
 * message through ReasonText. Writing always gives the lowercase hyphenated form.
 */
#include "tessary/db/models/uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

#include "diag/fatal.h"

namespace tessary::db::models {
namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";
// Hyphen indexes in the 36-character form; each group starts one past a hyphen, and GROUP_LENGTHS
// gives the 8-4-4-4-12 digit counts.
constexpr std::size_t HYPHEN_PLACES[4] = {8, 13, 18, 23};
constexpr std::size_t GROUP_STARTS[5] = {0, 9, 14, 19, 24};
constexpr std::size_t GROUP_LENGTHS[5] = {8, 4, 4, 4, 12};
constexpr std::string_view URN_PREFIX = "urn:uuid:";

// Accepts either case; -1 marks a non-digit, and callers use it as the validity test.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The whole UTF-8 character starting at `at`, so that the error shows a
// character rather than a stray byte.
std::string character_at(std::string_view text, std::size_t at) {
  // The sequence length comes from the lead byte alone: a continuation byte counts as one, and
  // substr clamps a sequence cut short by the end of the text.
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 1;
  if (lead >= 0xF0) {
    length = 4;
  } else if (lead >= 0xE0) {
    length = 3;
  } else if (lead >= 0xC0) {
    length = 2;
  }
  return std::string(text.substr(at, length));
}

struct ReasonText {
  std::string operator()(const UuidError::InvalidCharacter& e) const {
    return "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `" +
           e.character + "` at " + std::to_string(e.index);
  }
  std::string operator()(const UuidError::InvalidLength& e) const {
    return "invalid length: expected length 32 for simple format, found " + std::to_string(e.found);
  }
  std::string operator()(const UuidError::InvalidGroupCount& e) const {
    return "invalid group count: expected 5, found " + std::to_string(e.found);
  }
  std::string operator()(const UuidError::InvalidGroupLength& e) const {
    return "invalid group length in group " + std::to_string(e.group) + ": expected " + std::to_string(e.expected) +
           ", found " + std::to_string(e.found);
  }
};

UuidError invalid_length(std::size_t found) { return UuidError{UuidError::InvalidLength{found}}; }
UuidError invalid_group_count(std::size_t found) { return UuidError{UuidError::InvalidGroupCount{found}}; }
UuidError invalid_group_length(std::size_t group, std::size_t expected, std::size_t found) {
  return UuidError{UuidError::InvalidGroupLength{group, expected, found}};
}

// `digits` holds exactly 32 hexadecimal digits (already checked).
Uuid from_digits(const char* digits) {
  Uuid::Bytes bytes{};
  for (std::size_t i = 0; i < 16; ++i) {
    bytes[i] = static_cast<std::uint8_t>(hex_value(digits[2 * i]) << 4 | hex_value(digits[2 * i + 1]));
  }
  return Uuid(bytes);
}

}  // namespace

// getrandom may fill fewer bytes than asked, so it is called until all 16 are filled; an
// interrupted call is retried and any other failure is fatal.
Uuid Uuid::random_v4() {
  Bytes bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      diag::fatal("could not retrieve random bytes for uuid: " + std::system_category().message(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  // With six bits forced, 122 bits of each result stay random.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return Uuid(bytes);
}

// Writes exactly 36 characters and no terminator: a hyphen before bytes 4, 6, 8 and 10 gives
// groups of 8, 4, 4, 4 and 12 lowercase digits.
void Uuid::write_hyphenated(char* out) const {
  std::size_t at = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out[at++] = '-';
    out[at++] = HEX_DIGITS[bytes_[i] >> 4];
    out[at++] = HEX_DIGITS[bytes_[i] & 0x0F];
  }
}

std::string to_string(const Uuid& uuid) {
  std::string text(UUID_TEXT_LENGTH, '\0');
  uuid.write_hyphenated(text.data());
  return text;
}

std::string to_string(const UuidError& error) { return std::visit(ReasonText{}, error.value); }

std::expected<Uuid, UuidError> parse_uuid(std::string_view text) {
  // An empty text is reported as length 0, before any prefix handling.
  if (text.empty()) return std::unexpected(invalid_length(0));

  std::string_view rest = text;
  std::size_t offset = 0;
  // Braces are stripped only as a matching pair. offset keeps reported positions relative to the
  // full text, and they are 1-based: a bad first character inside braces is reported at 2.
  if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
    rest = text.substr(1, text.size() - 2);
    offset = 1;
  } else if (text.starts_with(URN_PREFIX)) {
    rest = text.substr(URN_PREFIX.size());
    offset = URN_PREFIX.size();
  }
  // Braces or the prefix with nothing inside count as one empty group.
  if (rest.empty()) return std::unexpected(invalid_group_count(1));

  std::size_t hyphens = 0;
  std::size_t hyphen_at[4] = {};
  // Every character is checked before the structure, so a bad character is reported even when
  // length or grouping is also wrong; hyphens after the fourth are counted, but their places are
  // not kept.
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (c == '-') {
      if (hyphens < 4) hyphen_at[hyphens] = i;
      ++hyphens;
    } else if (hex_value(c) < 0) {
      return std::unexpected(UuidError{UuidError::InvalidCharacter{character_at(rest, i), i + offset + 1}});
    }
  }

  // Here text and rest are the same, so "abc" fails as invalid length 3. Thirty-two digits inside
  // braces fall through to a group count of 1.
  if (hyphens == 0 && offset == 0) {
    if (text.size() != 32) return std::unexpected(invalid_length(text.size()));
    return from_digits(text.data());
  }
  if (hyphens != 4) return std::unexpected(invalid_group_count(hyphens + 1));

  // Earlier groups already match, so each hyphen lies past its group's start and the found length
  // cannot underflow. For example, a first hyphen at 3 reports group 0, expected 8, found 3.
  for (std::size_t group = 0; group < 4; ++group) {
    if (hyphen_at[group] != HYPHEN_PLACES[group]) {
      return std::unexpected(invalid_group_length(group, GROUP_LENGTHS[group], hyphen_at[group] - GROUP_STARTS[group]));
    }
  }
  // The fourth hyphen sits at 23, so rest has at least 24 characters, and the last group's length
  // is rest.size() - 24.
  if (rest.size() != UUID_TEXT_LENGTH) {
    return std::unexpected(invalid_group_length(4, 12, rest.size() - 24));
  }

  // Exactly 32 digits remain once the four hyphens are dropped from the 36 checked characters.
  char digits[32];
  std::size_t count = 0;
  for (const char c : rest) {
    if (c != '-') digits[count++] = c;
  }
  return from_digits(digits);
}

}  // namespace tessary::db::models
