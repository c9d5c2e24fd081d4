// The rendering library that pictory drives: opens one media file at a time
// and renders a snapshot of it into a caller-owned BGRA buffer.
//
// Contract for callers:
// - Every call on one vxThumbnailRenderer comes from one thread, one at a
//   time; nothing here is locked.
// - The records below have fixed byte layouts (checked by static_assert);
//   strings and vectors are the standard-library objects of the runtime this
//   library is built with, so callers must use the same runtime.
// - The caller obtains 880 bytes and placement-constructs the renderer in
//   them; the first virtual slot is the deleting destructor, which releases
//   the renderer and those bytes (allocate them with ::operator new).
// - Calls return 0 on success and a non-zero code otherwise; failures are
//   also written to standard error through vxMessage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#define VXAPI_EXPORT __attribute__((visibility("default")))

// Severity of a log message; 2 is used for informational lines, 3 for failures.
enum vxMessageType : int32_t {
  vxMessageDebug = 0,
  vxMessageTrace = 1,
  vxMessageInfo = 2,
  vxMessageError = 3,
};

// Flip applied after rotation: 1 mirrors top to bottom, 2 left to right.
enum vxFlipMode : int32_t {
  vxFlipNone = 0,
  vxFlipVertical = 1,
  vxFlipHorizontal = 2,
  vxFlipBoth = 3,
};

// Alpha of the output pixels: 0 straight, 1 premultiplied, 2 opaque (alpha 255).
enum vxAlphaType : int32_t {
  vxAlphaStraight = 0,
  vxAlphaPremultiplied = 1,
  vxAlphaOpaque = 2,
};

// Kinds of vxEffectVariable::kind.
enum vxEffectVariableKind : int32_t {
  vxEffectVariableInt = 0,
  vxEffectVariableFloat = 1,
  vxEffectVariableColor = 2,
  vxEffectVariableDirection = 3,
};

// vxMediaData::content_type values.
enum vxContentType : int32_t {
  vxContentUnknown = 0,
  vxContentAudio = 1,
  vxContentImage = 2,
  vxContentVideo = 3,
};

// Options of a renderer. The default constructor gives a valid record; the
// caller then typically sets resource_path, render_backend = 2,
// hardware_decoding = false, thumbnail_mode = true and user_context = 0.
struct VXAPI_EXPORT vxRenderCreateOptions {
  vxRenderCreateOptions();

  const char* resource_path = nullptr;  // NUL-terminated UTF-8; read only during construction
  int32_t render_backend = 2;           // 2: software rendering
  bool hardware_decoding = false;       // decode on the GPU when available
  uint8_t reserved0_[3] = {};
  int32_t decode_threads = 0;  // 0: one per core (bounded)
  uint32_t reserved1_ = 0;
  bool thumbnail_mode = true;  // favour speed over exactness of the scale
  uint8_t reserved2_[7] = {};
  uint64_t reserved3_ = 0;
  uint64_t reserved4_ = 0;
  uint64_t user_context = 0;  // opaque, not used by the library
};
static_assert(sizeof(vxRenderCreateOptions) == 56);
static_assert(offsetof(vxRenderCreateOptions, resource_path) == 0);
static_assert(offsetof(vxRenderCreateOptions, render_backend) == 8);
static_assert(offsetof(vxRenderCreateOptions, hardware_decoding) == 12);
static_assert(offsetof(vxRenderCreateOptions, thumbnail_mode) == 24);
static_assert(offsetof(vxRenderCreateOptions, user_context) == 48);

// What MediaFileOpen learns about a media file. Texts are valid UTF-8.
struct vxMediaData {
  uint32_t width = 0;   // unrotated size a viewer sees: the stored size
  uint32_t height = 0;  // with non-square pixels made square
  float fps = 0;
  float duration = 0;  // seconds; 0 for stills and unknown
  uint32_t num_audio_channels = 0;
  std::string codec;
  std::string artist;
  std::string title;
  int32_t rotation = 0;      // clockwise, one of 0, 90, 180, 270
  int32_t content_type = 0;  // a vxContentType
  bool supports_hw_decode = true;
  bool has_alpha_channel = false;
};
static_assert(sizeof(std::string) == 32 && sizeof(std::vector<int>) == 24);
static_assert(sizeof(vxMediaData) == 136);
static_assert(offsetof(vxMediaData, width) == 0);
static_assert(offsetof(vxMediaData, height) == 4);
static_assert(offsetof(vxMediaData, fps) == 8);
static_assert(offsetof(vxMediaData, duration) == 12);
static_assert(offsetof(vxMediaData, num_audio_channels) == 16);
static_assert(offsetof(vxMediaData, codec) == 24);
static_assert(offsetof(vxMediaData, artist) == 56);
static_assert(offsetof(vxMediaData, title) == 88);
static_assert(offsetof(vxMediaData, rotation) == 120);
static_assert(offsetof(vxMediaData, content_type) == 124);
static_assert(offsetof(vxMediaData, supports_hw_decode) == 128);
static_assert(offsetof(vxMediaData, has_alpha_channel) == 129);

// One variable of an effect; a default-constructed one is zero-filled.
struct vxEffectVariable {
  std::string name;
  std::string label;  // unused, normally empty
  std::string description;
  int32_t kind = 0;  // a vxEffectVariableKind
  uint8_t reserved_[52] = {};
  float value[4] = {};  // the value in [0], or red, green, blue, alpha
  std::string extra;    // unused, normally empty
};
static_assert(sizeof(vxEffectVariable) == 200);
static_assert(offsetof(vxEffectVariable, name) == 0);
static_assert(offsetof(vxEffectVariable, label) == 32);
static_assert(offsetof(vxEffectVariable, description) == 64);
static_assert(offsetof(vxEffectVariable, kind) == 96);
static_assert(offsetof(vxEffectVariable, reserved_) == 100);
static_assert(offsetof(vxEffectVariable, value) == 152);
static_assert(offsetof(vxEffectVariable, extra) == 168);

// An effect to apply; accepted and logged, not rendered.
struct vxEffect {
  std::string name;
  std::string render_id;
  std::string uuid;
  std::string behavior_description;
  std::string category;
  std::vector<vxEffectVariable> variables;
};
static_assert(sizeof(vxEffect) == 184);
static_assert(offsetof(vxEffect, name) == 0);
static_assert(offsetof(vxEffect, render_id) == 32);
static_assert(offsetof(vxEffect, uuid) == 64);
static_assert(offsetof(vxEffect, behavior_description) == 96);
static_assert(offsetof(vxEffect, category) == 128);
static_assert(offsetof(vxEffect, variables) == 160);

// Crop taken from each edge of the picture as the viewer sees it (after its
// rotation and mirror), in pixels of vxMediaData's width and height.
struct vxINSETSf {
  float top = 0;
  float bottom = 0;
  float left = 0;
  float right = 0;
};
static_assert(sizeof(vxINSETSf) == 16);
static_assert(offsetof(vxINSETSf, top) == 0);
static_assert(offsetof(vxINSETSf, bottom) == 4);
static_assert(offsetof(vxINSETSf, left) == 8);
static_assert(offsetof(vxINSETSf, right) == 12);

// Writes one line "[vxapi] <level>: <text>" to standard error.
VXAPI_EXPORT void vxMessage(vxMessageType type, const char* format, ...) __attribute__((format(printf, 2, 3)));
VXAPI_EXPORT void vxMessage(vxMessageType type, const std::string& text);

namespace vxapi::detail {
struct RendererState;
}

class VXAPI_EXPORT vxThumbnailRenderer {
 public:
  // Never fails for want of media; only memory exhaustion throws.
  explicit vxThumbnailRenderer(const vxRenderCreateOptions& options);
  virtual ~vxThumbnailRenderer();  // closes any open media

  vxThumbnailRenderer(const vxThumbnailRenderer&) = delete;
  vxThumbnailRenderer& operator=(const vxThumbnailRenderer&) = delete;

  // Opens a local file (closing any media still open) and fills *media.
  // audio != 0 marks the file as audio: metadata only, no snapshot.
  // Codes: 0 success, 1 bad argument, 2 refused path (not a local file),
  // 3 cannot open or read, 4 no usable stream, 5 decoder unavailable,
  // 6 refused dimensions.
  int MediaFileOpen(const std::string& path, vxMediaData* media, const std::vector<vxEffect>& effects, int audio);

  // Renders the frame at `time` seconds (negative: a good default frame;
  // stills ignore it) into buffer, which holds width * height * 4 bytes of
  // B, G, R, A. Insets crop the rotated picture's edges, then rotation
  // (clockwise, 0/90/180/270), then flip, then one scale to width x height.
  // A rotation other than 0, 90, 180 or 270 keeps the picture's aspect,
  // centred on transparent black.
  // Codes: 0 success, 1 bad argument, 7 nothing open or audio, 8 no frame decoded,
  // 9 conversion failed.
  int MediaFileSnapshot(double time, uint8_t* buffer, int width, int height, vxINSETSf* insets, vxFlipMode flip,
                        int rotation, vxAlphaType alpha);

  // Closes the open media, if any. The flag is accepted and ignored. A video
  // stays open inside the renderer for a few seconds, for the next
  // MediaFileOpen of the same unchanged file.
  int MediaFileClose(bool flush);

 private:
  std::unique_ptr<vxapi::detail::RendererState> state_;
  std::byte reserved_[880 - 16] = {};
};
static_assert(sizeof(vxThumbnailRenderer) == 880);
