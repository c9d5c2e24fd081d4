// A file mapped read-only into memory, so that a decoder reads only the pages
// it touches: a small picture padded with a gigabyte costs what the picture
// needs. Owned by one StillFile; the pages stay valid until it is destroyed.
// A file cut short by another process while mapped faults on the lost pages,
// as with any mapping.
#pragma once

#include "av_types.h"

#include <cstdint>
#include <span>
#include <string>

namespace vxapi::detail {

class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Maps the whole of the regular file at `path`; an empty file maps to no
  // bytes.
  static Result<MappedFile> open(const std::string& path);

  std::span<const uint8_t> bytes() const { return {static_cast<const uint8_t*>(address_), size_}; }

 private:
  void* address_ = nullptr;
  size_t size_ = 0;
};

}  // namespace vxapi::detail
