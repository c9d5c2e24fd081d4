/*
 * Opens a regular file read-only and exposes its bytes, copied whole into a vector when it is at
 * most READ_WHOLE_LIMIT bytes, or else as a private read-only mapping owned by the object and
 * unmapped when it is destroyed or moved over. Moves hand the mapping over and leave the source
 * with none, so only one object unmaps it.
 */
#include "mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vxapi::detail {

MappedFile::~MappedFile() {
  if (address_) ::munmap(address_, size_);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : address_(std::exchange(other.address_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      read_(std::move(other.read_)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    // The mapping held before is released before taking the other's.
    if (address_) ::munmap(address_, size_);
    address_ = std::exchange(other.address_, nullptr);
    size_ = std::exchange(other.size_, 0);
    read_ = std::move(other.read_);
  }
  return *this;
}

Result<MappedFile> MappedFile::open(const std::string& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return fail(RenderError::Library, "cannot read " + path);
  // The mapping keeps the file's pages reachable once the descriptor is gone.
  struct Closer {
    int descriptor;
    ~Closer() { ::close(descriptor); }
  } closer{descriptor};
  struct stat status {};
  // Directories, pipes and devices are refused; only regular files are read.
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    return fail(RenderError::Library, "cannot read " + path);
  }
  MappedFile mapped;
  // An empty file gives an empty object; mmap refuses a length of zero.
  if (status.st_size <= 0) return mapped;
  const auto size = static_cast<size_t>(status.st_size);
  if (size <= READ_WHOLE_LIMIT) {
    mapped.read_.resize(size);
    size_t done = 0;
    // pread may return fewer bytes than asked, so the loop continues from where it stopped.
    while (done < size) {
      const ssize_t got = ::pread(descriptor, mapped.read_.data() + done, size - done, static_cast<off_t>(done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return fail(RenderError::Library, "cannot read " + path);
      if (got == 0) break;  // cut short since fstat: decode what is there
      done += static_cast<size_t>(got);
    }
    mapped.read_.resize(done);
    return mapped;
  }
  void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, descriptor, 0);
  if (address == MAP_FAILED) return fail(RenderError::Library, "cannot map " + path);
  mapped.address_ = address;
  mapped.size_ = size;
  return mapped;
}

}  // namespace vxapi::detail
