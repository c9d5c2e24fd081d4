// Brings a decoded still into sRGB when it carries a colour profile. Every
// still decoder hands its profile the same way: an ICC profile as the frame's
// AV_FRAME_DATA_ICC_PROFILE side data (FFmpeg's own decoders attach it so),
// or, for HEIF/AVIF tagged "nclx", the primaries and transfer in the frame's
// colour fields. Called on the renderer's thread; each conversion owns its
// Little CMS handles.
#pragma once

#include "av_types.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace vxapi::detail {

// Attaches `profile` to `frame` as its ICC profile; nothing when empty.
void attach_icc_profile(AVFrame& frame, std::span<const uint8_t> profile);

// One picture's conversion to sRGB: a single Little CMS transform.
class SrgbConversion {
 public:
  // The conversion `frame` asks for. None when it carries no profile, when
  // its colour fields already name sRGB (or BT.709 primaries with a display
  // transfer), or when its profile does not describe its pixels (CMYK, Lab,
  // a grey profile on colour pixels) or cannot be read: then it is shown as
  // stored, as before.
  static std::optional<SrgbConversion> for_frame(const AVFrame& frame);

  SrgbConversion(SrgbConversion&&) noexcept;
  SrgbConversion& operator=(SrgbConversion&&) noexcept;
  ~SrgbConversion();

  // True when the frame holds more than 8 bits a sample (16-bit and
  // floating-point stills, linear camera exports): converted while it still
  // has them, since 8 bits of linear light would band in the shadows.
  bool before_quantising() const { return deep_; }

  // Converts `count` straight-alpha BGRA pixels in place, alpha kept: for an
  // 8-bit picture already reduced to the thumbnail.
  void convert_bgra(uint8_t* pixels, size_t count) const;

  // Reduces the deep `frame` to `width` x `height` at its own depth, then
  // converts it: an 8-bit RGBA frame in sRGB.
  Result<FramePtr> reduce_and_convert(const AVFrame& frame, int width, int height) const;

 private:
  struct Transform;
  SrgbConversion(std::unique_ptr<Transform> transform, bool deep, bool grey);

  std::unique_ptr<Transform> transform_;
  bool deep_ = false;
  bool grey_ = false;  // a grey profile on grey pixels
};

}  // namespace vxapi::detail
