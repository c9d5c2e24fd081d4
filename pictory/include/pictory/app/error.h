#pragma once
// The error enumerations of the pictory program and their debug forms, as
// the final "Error: " line prints them. Plain values; any thread.

#include "proto/decode_error.h"

#include <cstddef>
#include <string>
#include <variant>

#include "pictory/common/io_error.h"
#include "pictory/jpeg/write_jpeg.h"

namespace pictory {

// A text that holds a NUL where a C string was needed.
struct NulError {
  std::string bytes;
  std::size_t position = 0;
};

struct InvalidPath {};

// Failure of renderer creation: IO, Nul, InvalidPath.
using ThumbnailEngineError = std::variant<IoError, NulError, InvalidPath>;

// The blocking JPEG task ended without a result.
struct JoinError {
  std::string what;
};

// Why the request loop ended: IO, ThumbnailEngine, CString, Decode, Jpeg, Join.
struct PictoryError {
  std::variant<IoError, ThumbnailEngineError, NulError, pb::DecodeError, JpegError, JoinError> value;
};

std::string debug_string(const NulError& error);
std::string debug_string(const ThumbnailEngineError& error);
// The variant's name and its payload's debug form in parentheses, e.g.
// IO(Kind(UnexpectedEof)).
std::string debug_string(const PictoryError& error);

}  // namespace pictory
