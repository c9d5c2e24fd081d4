#include "vxapi/vxapi.h"

#include "av_types.h"
#include "colour_profile.h"
#include "ffmpeg_log.h"
#include "media.h"
#include "open_media.h"
#include "picture.h"
#include "tone_map.h"
#include "video_decoder.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace vxapi::detail {

// A video asked for again soon (thumbnails at several times, a re-render)
// finds its file and decoder open; after this long without a request they
// are closed.
constexpr std::chrono::seconds KEEP_IDLE{5};

struct RendererState {
  int threads = 0;
  std::unique_ptr<OpenMedia> open;
  MediaKeeper keeper{KEEP_IDLE};
  ScalerCache scalers;
};

namespace {

void copy_info(const MediaInfo& info, vxMediaData& out) {
  out.width = static_cast<uint32_t>(info.width);
  out.height = static_cast<uint32_t>(info.height);
  out.fps = static_cast<float>(info.fps);
  out.duration = static_cast<float>(info.duration);
  out.num_audio_channels = static_cast<uint32_t>(info.channels);
  out.codec = info.codec;
  out.artist = info.artist;
  out.title = info.title;
  out.rotation = info.rotation;
  switch (info.kind) {
    case MediaKind::Audio: out.content_type = vxContentAudio; break;
    case MediaKind::Still: out.content_type = vxContentImage; break;
    case MediaKind::Video: out.content_type = vxContentVideo; break;
  }
  out.supports_hw_decode = info.hardware_decodable;
  out.has_alpha_channel = info.has_alpha;
}

int report(const Failure& failure, const char* call) {
  vxMessage(vxMessageError, "%s: %s (%s)", call, std::string(to_string(failure.error)).c_str(), failure.detail.c_str());
  return static_cast<int>(failure.error);
}

// The same for a failure reading `path`: a refusal names the file it refused.
int report(const Failure& failure, const char* call, const std::string& path) {
  vxMessage(vxMessageError, "%s: %s (%s) in %s", call, std::string(to_string(failure.error)).c_str(),
            failure.detail.c_str(), path.c_str());
  return static_cast<int>(failure.error);
}

// The largest reduction (1/2, 1/4, 1/8) of a still that still leaves at least
// as many pixels as the output needs.
int still_lowres(const MediaInfo& info, const Placement& placement) {
  // Insets and the output size are both as the viewer sees the picture.
  const bool turned = (std::lround(placement.rotation / 90.0) % 2) != 0;
  const double seen_w =
      (turned ? info.height : info.width) - std::max(0.0, placement.inset_left) - std::max(0.0, placement.inset_right);
  const double seen_h =
      (turned ? info.width : info.height) - std::max(0.0, placement.inset_top) - std::max(0.0, placement.inset_bottom);
  int lowres = 0;
  while (lowres < 3 && seen_w / (2 << lowres) >= placement.width && seen_h / (2 << lowres) >= placement.height) {
    ++lowres;
  }
  return lowres;
}

std::pair<int, int> reduced_size(const AVFrame& frame, const Placement& placement);

// A picture with a colour profile, converted where it costs least: a deep
// one (16 bits, linear light) is reduced to what the thumbnail takes of it
// and converted before it loses its bits; an 8-bit one is converted once it
// is the thumbnail.
Result<void> render_in_srgb(const AVFrame& frame, const SrgbConversion& conversion, Placement placement,
                            uint8_t* buffer, ScalerCache& scalers) {
  if (conversion.before_quantising()) {
    const auto [width, height] = reduced_size(frame, placement);
    auto converted = conversion.reduce_and_convert(frame, width, height);
    if (!converted) return std::unexpected(converted.error());
    placement.frame_scale_x *= static_cast<double>(width) / frame.width;
    placement.frame_scale_y *= static_cast<double>(height) / frame.height;
    return render_bgra(**converted, placement, buffer, scalers);
  }
  const int alpha = placement.alpha;
  placement.alpha = 0;  // converted straight, finished after
  if (auto rendered = render_bgra(frame, placement, buffer, scalers); !rendered) return rendered;
  const size_t pixels = static_cast<size_t>(placement.width) * static_cast<size_t>(placement.height);
  conversion.convert_bgra(buffer, pixels);
  finish_alpha_type(buffer, pixels, alpha);
  return {};
}

Result<void> render_still(RendererState& state, Placement placement, uint8_t* buffer) {
  const Media& media = state.open->media;
  FramePtr decoded;
  const AVFrame* frame = media.still_frame.get();
  if (!frame) {
    const int lowres = still_lowres(media.info, placement);
    auto fresh = media.still_file ? decode_still_file(*media.still_file, lowres) : decode_still(media, lowres);
    if (!fresh) return std::unexpected(fresh.error());
    decoded = std::move(*fresh);
    frame = decoded.get();
  }
  placement.frame_scale_x = static_cast<double>(frame->width) / media.info.width;
  placement.frame_scale_y = static_cast<double>(frame->height) / media.info.height;
  if (auto conversion = SrgbConversion::for_frame(*frame)) {
    return render_in_srgb(*frame, *conversion, placement, buffer, state.scalers);
  }
  return render_bgra(*frame, placement, buffer, state.scalers);
}

// The size an HDR frame is brought to before tone mapping: as many pixels as
// the placement takes from it, never more than it has.
std::pair<int, int> reduced_size(const AVFrame& frame, const Placement& placement) {
  const long turns = std::lround(placement.rotation / 90.0);
  const bool quarter = std::abs(placement.rotation - 90.0 * static_cast<double>(turns)) < 1e-9;
  const bool turned = (turns % 2) != 0;
  // A turn other than a quarter keeps the picture's aspect inside the
  // output: either side of the output may run along either side of it.
  const int longest = std::max(placement.width, placement.height);
  const int along_width = !quarter ? longest : turned ? placement.height : placement.width;
  const int along_height = !quarter ? longest : turned ? placement.width : placement.height;
  const auto inset = [](double value) { return std::isfinite(value) ? std::max(0.0, value) : 0.0; };
  const double cut_x = placement.frame_scale_x * (turned ? inset(placement.inset_top) + inset(placement.inset_bottom)
                                                         : inset(placement.inset_left) + inset(placement.inset_right));
  const double cut_y = placement.frame_scale_y * (turned ? inset(placement.inset_left) + inset(placement.inset_right)
                                                         : inset(placement.inset_top) + inset(placement.inset_bottom));
  const double kept_x = std::max(1.0, frame.width - cut_x), kept_y = std::max(1.0, frame.height - cut_y);
  const double width = std::ceil(frame.width * along_width / kept_x);
  const double height = std::ceil(frame.height * along_height / kept_y);
  return {static_cast<int>(std::clamp(width, 1.0, static_cast<double>(frame.width))),
          static_cast<int>(std::clamp(height, 1.0, static_cast<double>(frame.height)))};
}

Result<void> render_time(RendererState& state, double time, Placement placement, uint8_t* buffer) {
  // Every open medium but a still or a metadata-only one has its decoder.
  std::optional<VideoDecoder>& video = state.open->video;
  if (!video) return std::unexpected(Failure{RenderError::NotOpen, "no video stream open"});
  auto frame = video->frame_at(time);
  if (!frame) return std::unexpected(frame.error());
  // Insets count pixels of the reported size, which corrects the stored one
  // for non-square pixels.
  const MediaInfo& info = state.open->media.info;
  placement.frame_scale_x = static_cast<double>((*frame)->width) / std::max(1, info.width);
  placement.frame_scale_y = static_cast<double>((*frame)->height) / std::max(1, info.height);
  placement.fields = true;
  if (is_hdr(**frame)) {
    // Tone mapping works per pixel: it runs on the frame already reduced to
    // what the thumbnail shows of it.
    const auto [width, height] = reduced_size(**frame, placement);
    auto sdr = tone_map_to_sdr(**frame, width, height);
    if (sdr) {
      placement.frame_scale_x = static_cast<double>(width) / std::max(1, info.width);
      placement.frame_scale_y = static_cast<double>(height) / std::max(1, info.height);
      placement.fields = false;
      return render_bgra(**sdr, placement, buffer, state.scalers);
    }
    vxMessage(vxMessageInfo, "HDR frame shown without tone mapping: %s", sdr.error().detail.c_str());
  }
  return render_bgra(**frame, placement, buffer, state.scalers);
}

// A frame a tenth into the video, unless it is dark or flat: then a few later
// positions are tried and the first lively one, else the liveliest, is kept.
Result<void> render_default(RendererState& state, const Placement& placement, uint8_t* buffer) {
  const double duration = state.open->media.info.duration;
  if (!(duration > 0)) return render_time(state, 0, placement, buffer);
  static constexpr double POSITIONS[] = {0.1, 0.2, 0.3, 0.45, 0.6, 0.75};
  const size_t bytes = size_t{4} * static_cast<size_t>(placement.width) * static_cast<size_t>(placement.height);
  std::vector<uint8_t> best;
  double best_deviation = -1;
  std::optional<Failure> first_failure;
  for (double position : POSITIONS) {
    auto rendered = render_time(state, duration * position, placement, buffer);
    if (!rendered) {
      if (!first_failure) first_failure = rendered.error();
      continue;
    }
    const Liveliness liveliness = measure_liveliness(buffer, placement.width, placement.height);
    if (liveliness.lively()) return {};
    if (liveliness.deviation > best_deviation) {
      best_deviation = liveliness.deviation;
      best.assign(buffer, buffer + bytes);
    }
  }
  if (best_deviation < 0) return std::unexpected(*first_failure);
  std::copy(best.begin(), best.end(), buffer);
  return {};
}

}  // namespace
}  // namespace vxapi::detail

using namespace vxapi::detail;

vxRenderCreateOptions::vxRenderCreateOptions() = default;

vxThumbnailRenderer::vxThumbnailRenderer(const vxRenderCreateOptions& options)
    : state_(std::make_unique<RendererState>()) {
  state_->threads = std::max(0, options.decode_threads);
  av_log_set_level(AV_LOG_ERROR);
  route_ffmpeg_log_to_journal();
}

vxThumbnailRenderer::~vxThumbnailRenderer() = default;

int vxThumbnailRenderer::MediaFileOpen(const std::string& path, vxMediaData* media,
                                       const std::vector<vxEffect>& effects, int audio) {
  MediaFileClose(false);
  if (!media) return report({RenderError::BadArgument, "no media record"}, "MediaFileOpen");
  if (!effects.empty()) {
    vxMessage(vxMessageInfo, "%zu effects accepted, not rendered", effects.size());
  }
  const std::optional<FileIdentity> identity = identify_file(path);
  if (identity && audio == 0) {
    if (auto kept = state_->keeper.take(*identity)) {
      state_->open = std::move(kept);
      copy_info(state_->open->media.info, *media);
      return 0;
    }
  }
  auto opened = open_media(path, audio != 0);
  if (!opened) return report(opened.error(), "MediaFileOpen", path);
  auto open = std::make_unique<OpenMedia>();
  if (identity) open->identity = *identity;
  open->media = std::move(*opened);
  open->metadata_only = audio != 0 || open->media.info.kind == MediaKind::Audio;
  if (!open->metadata_only && open->media.info.kind == MediaKind::Video) {
    auto decoder = VideoDecoder::open(open->media, state_->threads);
    if (!decoder) return report(decoder.error(), "MediaFileOpen", path);
    open->video.emplace(std::move(*decoder));
    if (!open->video->searches_index()) {
      vxMessage(vxMessageInfo,
                "%d index entries in a row discarded by an edit list, more than %d: %s is read from its start",
                open->video->discarded_run(), VideoDecoder::MAX_DISCARDED_RUN, path.c_str());
    }
  }
  state_->open = std::move(open);
  copy_info(state_->open->media.info, *media);
  return 0;
}

int vxThumbnailRenderer::MediaFileSnapshot(double time, uint8_t* buffer, int width, int height, vxINSETSf* insets,
                                           vxFlipMode flip, int rotation, vxAlphaType alpha) {
  if (width < 0 || height < 0 || (!buffer && width > 0 && height > 0)) {
    return report({RenderError::BadArgument, "buffer or size"}, "MediaFileSnapshot");
  }
  if (!state_->open || state_->open->metadata_only) {
    return report({RenderError::NotOpen, "no picture stream open"}, "MediaFileSnapshot");
  }
  Placement placement;
  placement.width = width;
  placement.height = height;
  if (insets) {
    placement.inset_top = insets->top;
    placement.inset_bottom = insets->bottom;
    placement.inset_left = insets->left;
    placement.inset_right = insets->right;
  }
  placement.mirror = state_->open->media.info.mirror;
  placement.rotation = rotation;
  placement.flip_vertical = (flip & vxFlipVertical) != 0;
  placement.flip_horizontal = (flip & vxFlipHorizontal) != 0;
  placement.alpha = alpha == vxAlphaStraight || alpha == vxAlphaPremultiplied ? alpha : vxAlphaOpaque;
  if (width == 0 || height == 0) return 0;

  Result<void> rendered;
  if (auto& video = state_->open->video) {
    video->allow(VideoDecoder::MAX_PACKETS_PER_THUMBNAIL, VideoDecoder::MAX_TIME_PER_THUMBNAIL);
  }
  if (state_->open->media.info.kind == MediaKind::Still) {
    rendered = render_still(*state_, placement, buffer);
  } else if (time < 0 || std::isnan(time)) {
    rendered = render_default(*state_, placement, buffer);
  } else {
    rendered = render_time(*state_, time, placement, buffer);
  }
  return rendered ? 0 : report(rendered.error(), "MediaFileSnapshot", state_->open->identity.path);
}

int vxThumbnailRenderer::MediaFileClose(bool) {
  // A video stays open for a while in case the same file is asked for next:
  // opening it and building its decoder again costs more than the frame.
  std::unique_ptr<OpenMedia> open = std::move(state_->open);
  if (open && open->video && !open->identity.path.empty()) state_->keeper.keep(std::move(open));
  return 0;
}
