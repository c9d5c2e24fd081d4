#pragma once
// The 128-bit identifier of assets, references and transformations.
//
// Printing always gives the 36-character lower-case hyphenated shape; parsing
// accepts four shapes (simple, hyphenated, braced, "urn:uuid:") with digits in
// either case. Both are pure and may run on any thread.

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace tessary::db::models {

class Uuid {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  // The nil uuid (all bits zero).
  constexpr Uuid() = default;
  constexpr explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

  static constexpr Uuid nil() { return Uuid(); }
  // A random version-4 uuid from getrandom(2). A kernel that cannot give
  // random bytes is a fatal fault: message on stderr, exit status 101.
  static Uuid random_v4();

  constexpr const Bytes& bytes() const { return bytes_; }
  constexpr bool is_nil() const { return bytes_ == Bytes{}; }

  // Writes the 36 characters of the hyphenated shape to `out`.
  void write_hyphenated(char* out) const;

  friend constexpr bool operator==(const Uuid&, const Uuid&) = default;
  friend constexpr auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  Bytes bytes_{};
};

inline constexpr std::size_t UUID_TEXT_LENGTH = 36;

// 36 lower-case hexadecimal characters in groups 8-4-4-4-12.
std::string to_string(const Uuid& uuid);

// Why a text is not a uuid. The checks run in this order: empty text, prefix
// stripping, characters, simple length, group count, group lengths.
struct UuidError {
  // A character that is neither a hexadecimal digit nor a hyphen: its UTF-8
  // bytes and its 1-based position in the whole text.
  struct InvalidCharacter {
    std::string character;
    std::size_t index = 0;
    friend bool operator==(const InvalidCharacter&, const InvalidCharacter&) = default;
  };
  // A text without hyphens that is not 32 digits long.
  struct InvalidLength {
    std::size_t found = 0;
    friend bool operator==(const InvalidLength&, const InvalidLength&) = default;
  };
  struct InvalidGroupCount {
    std::size_t found = 0;
    friend bool operator==(const InvalidGroupCount&, const InvalidGroupCount&) = default;
  };
  // `group` counts from 0.
  struct InvalidGroupLength {
    std::size_t group = 0;
    std::size_t expected = 0;
    std::size_t found = 0;
    friend bool operator==(const InvalidGroupLength&, const InvalidGroupLength&) = default;
  };
  std::variant<InvalidCharacter, InvalidLength, InvalidGroupCount, InvalidGroupLength> value;
  friend bool operator==(const UuidError&, const UuidError&) = default;
};

// The reason text, e.g. "invalid group count: expected 5, found 2".
std::string to_string(const UuidError& error);

std::expected<Uuid, UuidError> parse_uuid(std::string_view text);

}  // namespace tessary::db::models
