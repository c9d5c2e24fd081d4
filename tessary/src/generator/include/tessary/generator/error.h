// The generator's errors: the failure of one start or one exchange of the
// client, and the failure to create the actor. Both stay values until they
// are shown; `to_string` and `debug_string` are their only outward forms.
// Pure; any thread.
#pragma once

#include <string>
#include <variant>

#include "proto/decode_error.h"

namespace tessary::generator {

struct GeneratorClientError {
  // Starting the child, or writing or reading its pipes, failed; also a child
  // killed for not replying in time. The I/O error's own text.
  struct Io {
    std::string text;
    bool operator==(const Io&) const = default;
  };
  // The reply could not be decoded.
  struct Protobuf {
    proto::DecodeError error;
    bool operator==(const Protobuf&) const = default;
  };
  // The child answered with an error; its message as it was sent.
  struct Generator {
    std::string message;
    bool operator==(const Generator&) const = default;
  };
  // The reply carried no result.
  struct NoResult {
    bool operator==(const NoResult&) const = default;
  };
  // The reply was a response without metadata.
  struct NoMetadata {
    bool operator==(const NoMetadata&) const = default;
  };

  // The asker withdrew the request before the child was asked.
  struct Withdrawn {
    bool operator==(const Withdrawn&) const = default;
  };

  std::variant<Io, Protobuf, Generator, NoResult, NoMetadata, Withdrawn> value;

  bool operator==(const GeneratorClientError&) const = default;
};

// "Input output error {}", "Protobuf error {}", "Generator error {}",
// "No result", "No metadata", "Withdrawn before rendering": no colon after
// "error".
std::string to_string(const GeneratorClientError& error);

// The generator actor could not be created: the error that kept its child
// from starting.
struct GeneratorStartError {
  GeneratorClientError error;
};

// Failed("…"): the client error's text, quoted, with quotes, backslashes and
// control characters escaped.
std::string debug_string(const GeneratorStartError& error);

}  // namespace tessary::generator
