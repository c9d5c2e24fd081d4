/*
 * Checks the debug forms against exact expected strings that include the system's messages and
 * errno numbers, so they hold only where the C library's numbers and texts match those written
 * here. The tests cover plain errno values, error codes of each standard category, a foreign
 * category, and errors that are only a kind or a kind with a text.
 */
#include "diag/os_error.h"

#include <cerrno>
#include <future>

#include <gtest/gtest.h>

namespace diag {
namespace {

TEST(os_error_debug, names_the_code_its_kind_and_the_systems_message) {
  // EMFILE has no case in the mapping and 4242 is no errno value, so both show that an unmapped
  // number still keeps its code and its message.
  const struct {
    int code;
    const char* expected;
  } cases[] = {
      {ENOENT, R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })"},
      {EACCES, R"(Os { code: 13, kind: PermissionDenied, message: "Permission denied" })"},
      {EPERM, R"(Os { code: 1, kind: PermissionDenied, message: "Operation not permitted" })"},
      {EADDRINUSE, R"(Os { code: 98, kind: AddrInUse, message: "Address already in use" })"},
      {ENOSPC, R"(Os { code: 28, kind: StorageFull, message: "No space left on device" })"},
      {EAGAIN, R"(Os { code: 11, kind: WouldBlock, message: "Resource temporarily unavailable" })"},
      {EMFILE, R"(Os { code: 24, kind: Uncategorized, message: "Too many open files" })"},
      {4242, R"(Os { code: 4242, kind: Uncategorized, message: "Unknown error 4242" })"},
  };
  for (const auto& c : cases) EXPECT_EQ(os_error_debug(c.code), c.expected);
}

TEST(os_error_debug, takes_error_codes_of_the_system_and_the_generic_category) {
  EXPECT_EQ(os_error_debug(std::error_code(ENOTDIR, std::system_category())),
            R"(Os { code: 20, kind: NotADirectory, message: "Not a directory" })");
  EXPECT_EQ(os_error_debug(std::make_error_code(std::errc::is_a_directory)),
            R"(Os { code: 21, kind: IsADirectory, message: "Is a directory" })");
}

TEST(os_error_debug, shows_an_error_of_another_category_as_a_custom_error) {
  // broken_promise belongs to the future category, which holds_errno rejects. The expected text is
  // built from the error's own message, so the test does not depend on the library's wording.
  const auto error = std::make_error_code(std::future_errc::broken_promise);
  EXPECT_EQ(os_error_debug(error), "Custom { kind: Other, error: \"" + error.message() + "\" }");
}

TEST(os_error_debug, shows_errors_a_program_raised_itself_by_their_kind_and_text) {
  EXPECT_EQ(custom_error_debug(IoErrorKind::UnexpectedEof, "early eof"),
            R"(Custom { kind: UnexpectedEof, error: "early eof" })");
  // The text's quotes and line feed come back escaped, in the same escapes the expected raw string
  // shows.
  EXPECT_EQ(custom_error_debug(IoErrorKind::InvalidData, "a \"quoted\"\n"),
            R"(Custom { kind: InvalidData, error: "a \"quoted\"\n" })");
  EXPECT_EQ(kind_error_debug(IoErrorKind::UnexpectedEof), "Kind(UnexpectedEof)");
}

TEST(io_error_kind, maps_every_errno_value_to_one_kind) {
  EXPECT_EQ(io_error_kind(ENAMETOOLONG), IoErrorKind::InvalidFilename);
  EXPECT_EQ(io_error_kind(EPIPE), IoErrorKind::BrokenPipe);
  EXPECT_EQ(io_error_kind(EINTR), IoErrorKind::Interrupted);
  // Zero, meaning no error, has no case and so is Uncategorized.
  EXPECT_EQ(io_error_kind(0), IoErrorKind::Uncategorized);
  EXPECT_EQ(to_string(IoErrorKind::UnexpectedEof), "UnexpectedEof");
  EXPECT_EQ(to_string(IoErrorKind::WriteZero), "WriteZero");
}

}  // namespace
}  // namespace diag
