#include "io_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <future>

namespace pictory {
namespace {

// The three forms the final "Error: " line shows, and the kind each carries.
TEST(io_error, shows_an_os_error_a_text_of_its_own_or_its_kind_alone) {
  struct Case {
    IoError error;
    IoErrorKind kind;
    std::string debug;
  };
  const Case cases[] = {
      {IoError::from_errno(ENOENT), IoErrorKind::NotFound,
       "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }"},
      {IoError::from_error_code(std::error_code(EPIPE, std::system_category())), IoErrorKind::BrokenPipe,
       "Os { code: 32, kind: BrokenPipe, message: \"Broken pipe\" }"},
      {IoError::custom(IoErrorKind::UnexpectedEof, "early eof"), IoErrorKind::UnexpectedEof,
       "Custom { kind: UnexpectedEof, error: \"early eof\" }"},
      {IoError::simple(IoErrorKind::UnexpectedEof), IoErrorKind::UnexpectedEof, "Kind(UnexpectedEof)"},
      // Not an operating-system error: its own text, of no particular kind.
      {IoError::from_error_code(std::make_error_code(std::future_errc::broken_promise)), IoErrorKind::Other,
       "Custom { kind: Other, error: \"Broken promise\" }"},
  };
  for (const auto& [error, kind, debug] : cases) {
    EXPECT_EQ(error.kind(), kind) << debug;
    EXPECT_EQ(debug_string(error), debug);
  }
}

}  // namespace
}  // namespace pictory
