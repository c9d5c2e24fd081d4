#pragma once
// The error enumerations of the pictory program and their debug forms, as
// the final "Error: " line prints them. Plain values; any thread.

#include "proto/decode_error.h"

#include <cstddef>
#include <string>
#include <variant>

#include "common/io_error.h"
#include "jpeg/write_jpeg.h"

namespace pictory {

// A text that holds a NUL where a C string was needed.
struct NulError {
  std::string bytes;
  std::size_t position = 0;
};

// Failure of renderer creation.
struct ThumbnailEngineError {
  struct Io {
    IoError error;
  };
  struct Nul {
    NulError error;
  };
  struct InvalidPath {};

  std::variant<Io, Nul, InvalidPath> value;
};

// Why the request loop ended.
struct PictoryError {
  struct Io {
    IoError error;
  };
  struct ThumbnailEngine {
    ThumbnailEngineError error;
  };
  // A text meant for a C string held a NUL.
  struct CString {
    NulError error;
  };
  struct Decode {
    proto::DecodeError error;
  };
  struct Jpeg {
    JpegError error;
  };
  // The blocking JPEG task ended without a result.
  struct Join {
    std::string what;
  };

  std::variant<Io, ThumbnailEngine, CString, Decode, Jpeg, Join> value;
};

std::string debug_string(const NulError& error);
std::string debug_string(const ThumbnailEngineError& error);
// The variant's name and its payload's debug form in parentheses, e.g.
// IO(Kind(UnexpectedEof)).
std::string debug_string(const PictoryError& error);

}  // namespace pictory
