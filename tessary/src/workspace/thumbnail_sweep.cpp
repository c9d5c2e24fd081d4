#include "thumbnail_sweep.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "diag/debug_text.h"
#include "tessary/log/log.h"
#include "blocking.h"
#include "db_reply.h"
#include "thumbnail_files.h"
#include "log_target.h"

namespace tessary::workspace {
namespace {

// The line names this many files and counts the rest.
constexpr std::size_t NAMED_IN_LOG = 10;

struct DirectoryCloser {
  void operator()(DIR* directory) const { ::closedir(directory); }
};
using Directory = std::unique_ptr<DIR, DirectoryCloser>;

// The folder itself, never a link to one; null when it cannot be opened.
Directory open_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  Directory directory(::fdopendir(fd));
  if (!directory) ::close(fd);
  return directory;
}

// The regular files of `thumbnails` with names of ours.
struct Found {
  std::string name;
  SweptName what;
};

std::vector<Found> find_ours(const std::filesystem::path& thumbnails) {
  std::vector<Found> found;
  Directory directory = open_folder(thumbnails);
  if (!directory) return found;
  const int fd = ::dirfd(directory.get());
  while (const dirent* entry = ::readdir(directory.get())) {
    auto what = swept_name(entry->d_name);
    if (!what) continue;
    struct stat status {};
    if (::fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)) continue;
    found.push_back({entry->d_name, *what});
  }
  return found;
}

struct Removal {
  std::vector<std::string> removed;
  std::vector<std::string> failures;
};

Removal remove_files(const std::filesystem::path& thumbnails, const std::vector<std::string>& names) {
  Removal removal;
  Directory directory = open_folder(thumbnails);
  if (!directory) {
    removal.failures.push_back(std::error_code(errno, std::system_category()).message());
    return removal;
  }
  const int fd = ::dirfd(directory.get());
  for (const auto& name : names) {
    // unlinkat removes the entry itself: a link put in the file's place since
    // is removed, never its target, and a folder is refused.
    if (::unlinkat(fd, name.c_str(), 0) == 0) {
      removal.removed.push_back(name);
    } else if (errno != ENOENT) {
      removal.failures.push_back(fmt::format("{}: {}", diag::debug_path(thumbnails / name),
                                             std::error_code(errno, std::system_category()).message()));
    }
  }
  return removal;
}

std::string named(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size() && i < NAMED_IN_LOG; ++i) {
    if (i > 0) text += ", ";
    text += diag::debug_path(names[i]);
  }
  if (names.size() > NAMED_IN_LOG) text += fmt::format(" and {} more", names.size() - NAMED_IN_LOG);
  return text;
}

}  // namespace

asio::awaitable<void> sweep_thumbnails(db::DatabaseAddress db, asio::thread_pool& blocking,
                                       std::filesystem::path thumbnails) {
  // Lambdas and messages are named rather than left as temporaries of the
  // co_await expression, which g++ 12 destroys twice.
  auto find = [thumbnails] { return find_ours(thumbnails); };
  auto found = co_await run_blocking(blocking, std::move(find));
  // Almost always nothing of ours is left over; the database is asked only
  // when there is a candidate.
  if (!found || found->empty()) co_return;
  bool any_snapshot = false;
  for (const auto& file : *found) any_snapshot = any_snapshot || file.what.kind == SweptName::Kind::Snapshot;

  db::SnapshotPairSet stored;
  if (any_snapshot) {
    db::ListSnapshotPairs list;
    auto reply = co_await db.send(list);
    auto pairs = from_reply(std::move(reply));
    if (!pairs) {
      // Without the records nothing can be known to be unnamed.
      log::error(LOG_TARGET, "Database error: {}", to_string(pairs.error()));
      co_return;
    }
    stored = std::move(*pairs);
  }
  std::vector<std::string> unnamed;
  for (auto& file : *found) {
    if (file.what.kind == SweptName::Kind::Temporary || !stored.contains(file.what.pair)) {
      unnamed.push_back(std::move(file.name));
    }
  }
  if (unnamed.empty()) co_return;

  auto remove = [thumbnails, unnamed] { return remove_files(thumbnails, unnamed); };
  auto removal = co_await run_blocking(blocking, std::move(remove));
  if (!removal) co_return;
  if (!removal->removed.empty()) {
    log::info(LOG_TARGET, "Removed {} files from {} that no record names, left by a rendering or removal cut short: {}",
              removal->removed.size(), diag::debug_path(thumbnails), named(removal->removed));
  }
  for (const auto& failure : removal->failures) {
    log::error(LOG_TARGET, "Can't remove a file that no record names from {}: {}", diag::debug_path(thumbnails),
               failure);
  }
}

}  // namespace tessary::workspace
