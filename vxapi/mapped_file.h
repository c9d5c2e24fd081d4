// The bytes of a file for a decoder. Files up to READ_WHOLE_LIMIT are read
// into memory, so that another process cutting the file short while it is
// decoded (a copy being replaced in a shared folder) costs nothing; larger
// ones are mapped read-only, so that a decoder reads only the pages it
// touches and a small picture padded with a gigabyte costs what the picture
// needs. A mapped file cut short meanwhile faults on the lost pages, as with
// any mapping. Owned by one StillFile; the bytes stay valid until it is
// destroyed.
#pragma once

#include "av_types.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vxapi::detail {

class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  static constexpr size_t READ_WHOLE_LIMIT = size_t{64} << 20;

  // The whole of the regular file at `path`; an empty file has no bytes.
  static Result<MappedFile> open(const std::string& path);

  std::span<const uint8_t> bytes() const {
    if (!read_.empty()) return read_;
    return {static_cast<const uint8_t*>(address_), size_};
  }

 private:
  void* address_ = nullptr;
  size_t size_ = 0;
  std::vector<uint8_t> read_;
};

}  // namespace vxapi::detail
