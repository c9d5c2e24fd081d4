// Opens any bytes as a media file, the way a file dropped into a show folder
// is opened, and decodes its picture when it is a still: the sniffing, each
// still library's header reading and decoding, FFmpeg's probing of the rest,
// the JPEG header and PNG/WebP orientation read from its first packet.
//
// The input's last byte is not part of the file: it picks the file's name
// extension (FFmpeg guesses by the name too), the reduction of the decode and
// whether only the metadata is asked for. The rest is written to a file in a
// temporary folder of the fuzzer's own, since the readers take a path.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "media.h"
#include "still_file.h"

namespace {

using namespace vxapi::detail;

constexpr const char* EXTENSIONS[] = {"", ".jpg", ".png", ".webp", ".tif", ".heic", ".avif", ".jxl"};

// A folder for the inputs, removed with everything in it when the fuzzer
// ends; each input overwrites the file of its extension.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "open_media_fuzzer.XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  std::string write(const std::string& name, const std::uint8_t* data, std::size_t size) const {
    const std::string file = (path_ / name).string();
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out.flush()) std::abort();
    return file;
  }

  // The one folder of this process: made on the first input, so that a
  // crash leaves at most one behind.
  static const ScratchFolder& of_this_process() {
    static const ScratchFolder folder;
    return folder;
  }

 private:
  std::filesystem::path path_;
};

void check_picture(const Result<FramePtr>& frame) {
  if (!frame) return;
  const AVFrame& picture = **frame;
  if (!acceptable_size(picture.width, picture.height) || !picture.data[0]) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  av_log_set_level(AV_LOG_QUIET);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t choice = data[size - 1];
  const char* extension = EXTENSIONS[choice & 7];
  const int reduction = (choice >> 3) & 3;
  const bool metadata_only = (choice & 0x20) != 0;

  const std::string path = ScratchFolder::of_this_process().write(std::string("media") + extension, data, size - 1);
  auto media = open_media(path, metadata_only);
  if (!media || metadata_only) return 0;
  if (media->info.kind == MediaKind::Still) {
    if (!acceptable_size(media->info.stored_width, media->info.stored_height)) std::abort();
    if (media->still_file) {
      check_picture(decode_still_file(*media->still_file, reduction));
    } else if (!media->still_frame && media->still_packet) {
      check_picture(decode_still(*media, reduction));
    }
  }
  return 0;
}
