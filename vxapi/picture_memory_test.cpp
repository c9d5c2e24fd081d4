// Large pictures, which the decoders write into memory mapped for each one,
// hold the samples FFmpeg's own buffers get, row for row, whatever the
// threads: held against the ffmpeg command line's decoding of the same frame.
#include "picture_memory.h"
#include "test_media.h"
#include "video_decoder.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <gtest/gtest.h>

#include <cstring>

namespace vxapi::detail {
namespace {

struct Case {
  const char* name;
  const char* file;
  const char* coding;  // ffmpeg's options after the picture source
  const char* pixel_format;
};

// The samples of frame `index` as the ffmpeg command line decodes it, planes
// one after another without padding.
std::string reference_samples(const std::string& path, int index, const char* pixel_format) {
  return vxapi_test::command_output("ffmpeg -nostdin -v error -i '" + path + "' -vf 'select=eq(n\\," +
                                    std::to_string(index) + ")' -frames:v 1 -f rawvideo -pix_fmt " + pixel_format +
                                    " -");
}

// The same from a decoded frame.
std::string samples(const AVFrame& frame) {
  const auto format = static_cast<AVPixelFormat>(frame.format);
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
  std::string out;
  for (int plane = 0; plane < 4 && frame.data[plane]; ++plane) {
    const int rows = plane == 0 || plane == 3 ? frame.height : AV_CEIL_RSHIFT(frame.height, descriptor->log2_chroma_h);
    const int row_bytes = av_image_get_linesize(format, frame.width, plane);
    for (int y = 0; y < rows; ++y) {
      out.append(reinterpret_cast<const char*>(frame.data[plane] + static_cast<ptrdiff_t>(y) * frame.linesize[plane]),
                 static_cast<size_t>(row_bytes));
    }
  }
  return out;
}

TEST(picture_memory, large_pictures_hold_what_ffmpeg_decodes) {
  vxapi_test::MediaFolder folder;
  // Widths off every alignment, so that rows are widened; chroma of two
  // shapes; each picture above the size that is mapped.
  const Case cases[] = {
      {"10-bit 4:2:0 HEVC", "hevc.mkv",
       "-pix_fmt yuv420p10le -c:v libx265 -preset ultrafast -x265-params log-level=error:keyint=5:bframes=3",
       "yuv420p10le"},
      {"10-bit 4:2:2 ProRes", "prores.mov", "-pix_fmt yuv422p10le -c:v prores_ks -profile:v 2", "yuv422p10le"},
  };
  constexpr int FRAME = 3;                      // in HEVC a B-frame, decoded after a later one
  constexpr double TIME = FRAME / 25.0 + 0.01;  // within it
  for (const Case& c : cases) {
    const std::string path =
        folder.make(c.file, std::string("-f lavfi -i testsrc2=s=3208x1808:r=25:d=0.2 ") + c.coding);
    ASSERT_FALSE(path.empty()) << c.name;
    const std::string expected = reference_samples(path, FRAME, c.pixel_format);
    ASSERT_FALSE(expected.empty()) << c.name;
    for (int threads : {0, 3}) {  // as chosen for the stream, and frame threads
      auto media = open_media(path, false);
      ASSERT_TRUE(media.has_value()) << c.name;
      auto decoder = VideoDecoder::open(*media, threads);
      ASSERT_TRUE(decoder.has_value()) << c.name;
      auto frame = decoder->frame_at(TIME);
      ASSERT_TRUE(frame.has_value()) << c.name << ", " << threads << " threads";
      EXPECT_EQ(std::string(av_get_pix_fmt_name(static_cast<AVPixelFormat>((*frame)->format))), c.pixel_format);
      const size_t picture_bytes = static_cast<size_t>(
          av_image_get_buffer_size(static_cast<AVPixelFormat>((*frame)->format), (*frame)->width, (*frame)->height, 1));
      EXPECT_GT(picture_bytes, LARGE_PICTURE_BYTES) << c.name;
      EXPECT_TRUE(samples(**frame) == expected) << c.name << ", " << threads << " threads: the samples differ";
    }
  }
}

}  // namespace
}  // namespace vxapi::detail
