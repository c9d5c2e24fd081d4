// A media file held open with what reading it needs, and the keeper that
// holds one such file between requests. Owned by the renderer.
#pragma once

#include "media.h"
#include "video_decoder.h"

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace vxapi::detail {

// What tells one state of a file from another: a file replaced, rewritten or
// touched under the same name differs in at least one of these.
struct FileIdentity {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modified_seconds = 0;
  int64_t modified_nanoseconds = 0;

  bool operator==(const FileIdentity&) const = default;
};

// The identity of the regular file at `path`, if it can be read.
std::optional<FileIdentity> identify_file(const std::string& path);

// An open media file. Lives on the heap so that its decoder, which points at
// the Media, can move with it.
struct OpenMedia {
  FileIdentity identity;
  Media media;
  std::optional<VideoDecoder> video;
  bool metadata_only = false;
};

// Keeps the last closed video open for the next request that names the same
// unchanged file, and closes it on a thread of its own once it has been idle
// for `idle`. take() and keep() come from the renderer's thread; the mutex
// only guards the hand-over to the closing thread.
class MediaKeeper {
 public:
  explicit MediaKeeper(std::chrono::milliseconds idle) : idle_(idle) {}
  ~MediaKeeper();
  MediaKeeper(const MediaKeeper&) = delete;
  MediaKeeper& operator=(const MediaKeeper&) = delete;

  // Holds `media` (replacing and closing any held one) until taken back, or
  // until it has been idle for the keeper's time.
  void keep(std::unique_ptr<OpenMedia> media);

  // The held media when it is the file `identity` names, unchanged; any other
  // held media is closed.
  std::unique_ptr<OpenMedia> take(const FileIdentity& identity);

  // True while a media is held (for tests and diagnostics).
  bool holds_media();

 private:
  void close_when_idle();

  const std::chrono::milliseconds idle_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::unique_ptr<OpenMedia> kept_;
  std::chrono::steady_clock::time_point deadline_;
  bool stopping_ = false;
  std::thread closer_;
};

}  // namespace vxapi::detail
