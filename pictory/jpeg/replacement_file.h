#pragma once
// A file written beside the name it is meant to have, and put in place under
// that name only once it is complete. It is created in the destination's
// folder without a name where the file system allows (O_TMPFILE), so that a
// writer killed halfway leaves nothing behind, else as a new file with a
// unique hidden name; never through a symbolic link. Once complete it gets
// that hidden name and is renamed over the destination, which replaces
// whatever the name held (a link included) and never what a link points to.
// Readers see the old file or the whole new one, never a part.
//
// The folder itself must be a real folder: a symbolic link in its place is
// refused (as not a folder, ENOTDIR), since a folder of a show directory may
// come from someone else. Links higher up the path are followed.
//
// One owner, any single thread (pictory's blocking pool). Released without
// publish(), it removes its temporary file, if it has one.

#include <cstddef>
#include <expected>
#include <string>

#include "common/io_error.h"

namespace pictory {

class ReplacementFile {
 public:
  // Opens the destination's folder and creates the temporary file in it. An
  // I/O error when the folder cannot be opened (missing, denied, a link) or
  // the file cannot be created; nothing is left behind then.
  static std::expected<ReplacementFile, IoError> create(const std::string& destination);

  ReplacementFile(ReplacementFile&& other) noexcept;
  ReplacementFile& operator=(ReplacementFile&&) = delete;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  ~ReplacementFile();

  // Appends all of `data`; an I/O error otherwise.
  std::expected<void, IoError> write_all(const unsigned char* data, std::size_t size);

  // Closes the file and renames it over the destination. Once only; after a
  // failure the temporary file is removed.
  std::expected<void, IoError> publish();

 private:
  // An empty temporary name: the file has none yet.
  ReplacementFile(int folder, int file, std::string temporary_name, std::string final_name);
  void discard();
  std::expected<void, IoError> name_unnamed();

  int folder_ = -1;
  int file_ = -1;
  std::string temporary_name_;
  std::string final_name_;
  bool published_ = false;
};

}  // namespace pictory
