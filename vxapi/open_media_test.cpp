// The keeper of the last video: who gets it back, and when it closes on its own.
#include "open_media.h"
#include "test_media.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace vxapi::detail {
namespace {

using namespace std::chrono_literals;

class media_keeper : public ::testing::Test {
 protected:
  void SetUp() override {
    video_ = folder_.make("clip.mp4", "-f lavfi -i testsrc=s=64x48:r=25:d=1 -c:v libx264");
    ASSERT_FALSE(video_.empty());
  }

  std::unique_ptr<OpenMedia> open_video() {
    auto open = std::make_unique<OpenMedia>();
    open->identity = *identify_file(video_);
    auto media = open_media(video_, false);
    EXPECT_TRUE(media.has_value());
    if (!media) return nullptr;
    open->media = std::move(*media);
    auto decoder = VideoDecoder::open(open->media, 1);
    EXPECT_TRUE(decoder.has_value());
    if (decoder) open->video.emplace(std::move(*decoder));
    return open;
  }

  // Waits, with a generous deadline, for the keeper to let go of its media.
  static bool released(MediaKeeper& keeper) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (keeper.holds_media()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  vxapi_test::MediaFolder folder_;
  std::string video_;
};

TEST_F(media_keeper, gives_the_media_back_for_the_same_unchanged_file) {
  MediaKeeper keeper(1h);
  auto open = open_video();
  const OpenMedia* address = open.get();
  keeper.keep(std::move(open));
  EXPECT_TRUE(keeper.holds_media());
  auto again = keeper.take(*identify_file(video_));
  EXPECT_EQ(again.get(), address);
  EXPECT_FALSE(keeper.holds_media());
}

TEST_F(media_keeper, closes_the_media_when_another_or_a_changed_file_is_asked_for) {
  MediaKeeper keeper(1h);
  const FileIdentity identity = *identify_file(video_);
  struct Case {
    const char* what;
    FileIdentity asked;
  };
  FileIdentity other_path = identity, other_inode = identity, other_size = identity, other_time = identity;
  other_path.path += ".other";
  other_inode.inode += 1;
  other_size.size += 1;
  other_time.modified_nanoseconds += 1;
  for (const Case& c : {Case{"path", other_path}, Case{"inode", other_inode}, Case{"size", other_size},
                        Case{"modification time", other_time}}) {
    SCOPED_TRACE(c.what);
    keeper.keep(open_video());
    EXPECT_EQ(keeper.take(c.asked), nullptr);
    EXPECT_FALSE(keeper.holds_media());
  }
}

TEST_F(media_keeper, closes_the_media_once_it_has_been_idle) {
  MediaKeeper keeper(10ms);
  keeper.keep(open_video());
  EXPECT_TRUE(released(keeper));
  // And again: the closing thread goes on serving later media.
  keeper.keep(open_video());
  EXPECT_TRUE(released(keeper));
}

// A container read to its end is read again from its first packet once
// reopened: what a decoder falls back on when the file cannot seek.
TEST(reopen_container, starts_over_at_the_first_packet_of_the_same_stream) {
  vxapi_test::MediaFolder folder;
  const auto video = folder.make("clip.mkv", "-f lavfi -i testsrc=s=64x48:r=25:d=1 -c:v libx264 -output_ts_offset 0.5");
  ASSERT_FALSE(video.empty());
  auto media = open_media(video, false);
  ASSERT_TRUE(media.has_value());
  PacketPtr packet = make_packet();
  ASSERT_GE(av_read_frame(media->format.get(), packet.get()), 0);
  const int64_t first_dts = packet->dts;
  av_packet_unref(packet.get());
  while (av_read_frame(media->format.get(), packet.get()) >= 0) av_packet_unref(packet.get());

  ASSERT_TRUE(reopen_container(*media).has_value());
  ASSERT_GE(av_read_frame(media->format.get(), packet.get()), 0);
  EXPECT_EQ(packet->stream_index, media->stream);
  EXPECT_EQ(packet->dts, first_dts);
}

TEST(reopen_container, fails_when_the_file_no_longer_holds_the_stream) {
  vxapi_test::MediaFolder folder;
  const auto video = folder.make("clip.mkv", "-f lavfi -i testsrc=s=64x48:r=25:d=1 -c:v libx264");
  ASSERT_FALSE(video.empty());
  auto media = open_media(video, false);
  ASSERT_TRUE(media.has_value());
  ASSERT_FALSE(folder.make("clip.mkv", "-f lavfi -i sine=d=1 -c:a flac").empty());
  EXPECT_FALSE(reopen_container(*media).has_value());
}

// A thumbnail whose time is spent reads no further packet and starts no
// further seek, whatever is left of its packets: a container whose own seek
// crawls cannot hold the renderer past the service's limit.
TEST_F(media_keeper, a_thumbnail_out_of_time_fails_naming_the_time_allowed_and_the_file) {
  auto open = open_video();
  ASSERT_TRUE(open && open->video);
  VideoDecoder& decoder = *open->video;
  decoder.allow(VideoDecoder::MAX_PACKETS_PER_THUMBNAIL, std::chrono::steady_clock::duration::zero());
  std::this_thread::sleep_for(1ms);
  const auto late = decoder.frame_at(0.5);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().detail, "no frame within 0 s, the time allowed per thumbnail, of " + video_);

  decoder.allow(VideoDecoder::MAX_PACKETS_PER_THUMBNAIL, VideoDecoder::MAX_TIME_PER_THUMBNAIL);
  EXPECT_TRUE(decoder.frame_at(0.5).has_value());
}

}  // namespace
}  // namespace vxapi::detail
