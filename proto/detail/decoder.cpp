/*
 * Reads the basic pieces of the Protobuf wire format: long varints, field keys, undeclared fields
 * (including nested groups) and UTF-8 strings. Each failure either calls the Reader's fail, whose
 * text becomes the error description, or passes on false from a call that already failed. Either
 * way the caller can stop at once.
 */
#include "proto/detail/decoder.h"

#include "text/utf8.h"

namespace proto::detail {

std::string_view wire_type_name(WireType wire) {
  switch (wire) {
    case WireType::Varint: return "Varint";
    case WireType::SixtyFourBit: return "SixtyFourBit";
    case WireType::LengthDelimited: return "LengthDelimited";
    case WireType::StartGroup: return "StartGroup";
    case WireType::EndGroup: return "EndGroup";
    case WireType::ThirtyTwoBit: return "ThirtyTwoBit";
  }
  return "?";
}

// Produces texts such as "invalid wire type: ThirtyTwoBit (expected Varint)" for a declared field
// sent with the wrong wire type.
bool Reader::fail_wire(WireType got, WireType expected) {
  std::string text = "invalid wire type: ";
  text += wire_type_name(got);
  text += " (expected ";
  text += wire_type_name(expected);
  text += ")";
  return fail(std::move(text));
}

bool read_varint_slow(Reader& r, std::uint64_t& out) {
  std::uint64_t value = 0;
  // Bytes add seven bits each, least significant first, so FF FF FF FF 0F gives 0xFFFFFFFF. More
  // than ten bytes, or input that ends mid-varint, fails.
  for (int i = 0; i < 10; ++i) {
    if (r.p == r.end) return r.fail("invalid varint");
    const std::uint8_t byte = *r.p++;
    // The tenth byte holds only the 64th bit.
    if (i == 9 && byte > 1) return r.fail("invalid varint");
    value |= static_cast<std::uint64_t>(byte & 0x7f) << (7 * i);
    if (byte < 0x80) {
      out = value;
      return true;
    }
  }
  return r.fail("invalid varint");
}

bool read_key(Reader& r, std::uint32_t& number, WireType& wire) {
  std::uint64_t key;
  if (!read_varint(r, key)) return false;
  // The checks run in this order. A key of 0E therefore reports wire type 6 before any field
  // number is looked at, while 00 passes the wire check and fails on tag 0.
  if (key > 0xffffffffu) return r.fail("invalid key value: " + std::to_string(key));
  const auto wire_value = static_cast<std::uint32_t>(key & 7);
  if (wire_value > 5) return r.fail("invalid wire type value: " + std::to_string(wire_value));
  number = static_cast<std::uint32_t>(key) >> 3;
  if (number == 0) return r.fail("invalid tag value: 0");
  wire = static_cast<WireType>(wire_value);
  return true;
}

bool skip_field(Reader& r, std::uint32_t number, WireType wire, int budget) {
  // The budget drops by one per nested group level and is checked on every call, so the limit
  // counts group depth.
  if (budget <= 0) return r.fail("recursion limit reached");
  std::uint64_t len = 0;
  switch (wire) {
    case WireType::Varint: {
      std::uint64_t ignored;
      return read_varint(r, ignored);
    }
    case WireType::SixtyFourBit: len = 8; break;
    case WireType::ThirtyTwoBit: len = 4; break;
    case WireType::LengthDelimited:
      if (!read_varint(r, len)) return false;
      break;
    case WireType::StartGroup:
      for (;;) {
        std::uint32_t inner_number;
        WireType inner_wire;
        if (!read_key(r, inner_number, inner_wire)) return false;
        if (inner_wire == WireType::EndGroup) {
          // A group closes only with an end-group key for its own field number. Input that runs
          // out first fails inside read_key.
          if (inner_number != number) return r.fail("unexpected end group tag");
          return true;
        }
        if (!skip_field(r, inner_number, inner_wire, budget - 1)) return false;
      }
    case WireType::EndGroup: return r.fail("unexpected end group tag");
  }
  // The fixed-width and length-delimited cases share this bound check, which runs before
  // advancing.
  if (len > r.left()) return r.fail("buffer underflow");
  r.p += len;
  return true;
}

bool read_string(Reader& r, std::string& out) {
  std::uint64_t len;
  if (!read_varint(r, len)) return false;
  // On failure, out is left untouched, because it is assigned only after the length and UTF-8
  // checks pass.
  if (len > r.left()) return r.fail("buffer underflow");
  if (!text::is_valid_utf8(r.p, len)) return r.fail("invalid string value: data is not UTF-8 encoded");
  out.assign(reinterpret_cast<const char*>(r.p), len);
  r.p += len;
  return true;
}

}  // namespace proto::detail
