#include "thumbnail_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "diag/debug_text.h"
#include "tessary/log/log.h"
#include "blocking.h"
#include "log_target.h"

namespace tessary::workspace {
namespace {

constexpr std::size_t UUID_LENGTH = 36;
constexpr std::string_view SNAPSHOT_SUFFIX = ".jpg";
constexpr std::string_view TEMPORARY_SUFFIX = ".tmp";
constexpr std::size_t TEMPORARY_DIGITS = 16;

// A uuid exactly as the program prints it, so that a name it did not give
// (upper case, braces) never matches.
std::optional<db::models::Uuid> printed_uuid(std::string_view text) {
  auto parsed = db::models::parse_uuid(text);
  if (!parsed || db::models::to_string(*parsed) != text) return std::nullopt;
  return *parsed;
}

std::optional<db::SnapshotPair> snapshot_pair(std::string_view name) {
  if (name.size() != 2 * UUID_LENGTH + 1 + SNAPSHOT_SUFFIX.size() || !name.ends_with(SNAPSHOT_SUFFIX) ||
      name[UUID_LENGTH] != '-') {
    return std::nullopt;
  }
  auto asset = printed_uuid(name.substr(0, UUID_LENGTH));
  auto transformation = printed_uuid(name.substr(UUID_LENGTH + 1, UUID_LENGTH));
  if (!asset || !transformation) return std::nullopt;
  return db::SnapshotPair{*asset, *transformation};
}

bool lower_hex(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool is_folder(const std::filesystem::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

std::filesystem::path thumbnails_folder(const std::filesystem::path& root) { return root / "Thumbnails"; }

std::filesystem::path snapshot_file_path(std::filesystem::path thumbnails, const db::models::Uuid& asset,
                                         const std::optional<db::models::Uuid>& transformation) {
  std::string name = db::models::to_string(asset);
  name += '-';
  name += db::models::to_string(transformation.value_or(db::models::Uuid::nil()));
  name += ".jpg";
  thumbnails /= name;
  return thumbnails;
}

asio::awaitable<std::error_code> create_thumbnails_folder(asio::thread_pool& blocking,
                                                          std::filesystem::path thumbnails) {
  // The folder almost always exists: one stat here spares the hop to the
  // blocking pool and back that creating it there costs every addition.
  if (is_folder(thumbnails)) co_return std::error_code{};
  auto make_folder = [folder = std::move(thumbnails)] {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return error;
  };
  auto created = co_await run_blocking(blocking, std::move(make_folder));
  if (!created) co_return std::make_error_code(std::errc::resource_unavailable_try_again);
  co_return *created;
}

asio::awaitable<void> delete_snapshot_file(asio::thread_pool& blocking, std::filesystem::path path) {
  // unlink rather than std::filesystem::remove: a missing file must be
  // reported, and a folder of the same name must not be removed. A link of
  // that name is removed itself, never its target; and a "Thumbnails" that
  // is a link (a show directory may come from someone else) is not followed
  // into a folder elsewhere.
  const std::string named = diag::debug_quoted(path.native(), diag::Quoting::path);
  auto unlink_file = [path = std::move(path)] {
    const int folder = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return std::error_code(errno, std::system_category());
    const int unlinked = ::unlinkat(folder, path.filename().c_str(), 0);
    const int error = errno;
    ::close(folder);
    if (unlinked == 0) return std::error_code{};
    return std::error_code(error, std::system_category());
  };
  auto deleted = co_await run_blocking(blocking, std::move(unlink_file));
  if (!deleted) {
    log::error(LOG_TARGET, "Can't delete snapshot: {}; file {}", "background task failed", named);
  } else if (*deleted == std::errc::no_such_file_or_directory) {
    // What a deletion wants: a snapshot removed before its render wrote a
    // file, or one whose reference went while it rendered, is routine.
    log::info(LOG_TARGET, "Can't delete snapshot: {}; file {}", deleted->message(), named);
  } else if (*deleted) {
    log::error(LOG_TARGET, "Can't delete snapshot: {}; file {}", deleted->message(), named);
  }
}

std::optional<SweptName> swept_name(std::string_view name) {
  if (auto pair = snapshot_pair(name)) return SweptName{SweptName::Kind::Snapshot, *pair};
  // "." + snapshot name + "." + digits + ".tmp"
  const std::size_t snapshot_length = 2 * UUID_LENGTH + 1 + SNAPSHOT_SUFFIX.size();
  if (name.size() != 1 + snapshot_length + 1 + TEMPORARY_DIGITS + TEMPORARY_SUFFIX.size() || name[0] != '.' ||
      name[1 + snapshot_length] != '.' || !name.ends_with(TEMPORARY_SUFFIX) ||
      !lower_hex(name.substr(2 + snapshot_length, TEMPORARY_DIGITS))) {
    return std::nullopt;
  }
  auto pair = snapshot_pair(name.substr(1, snapshot_length));
  if (!pair) return std::nullopt;
  return SweptName{SweptName::Kind::Temporary, *pair};
}

}  // namespace tessary::workspace
