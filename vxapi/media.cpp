#include "media.h"

#include "gif_frames.h"
#include "iso_sample_tables.h"
#include "picture_memory.h"
#include "still_exif.h"
#include "text/utf8.h"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string_view>

namespace vxapi::detail {
namespace {

// FFmpeg reads URLs, not paths: "concat:", "subfile:" or "http://" would make
// it read other files or the network. Anything that looks like a URL scheme
// is refused, and the rest is handed over behind an explicit "file:".
bool has_url_scheme(const std::string& path) {
  const size_t colon = path.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  if (!std::isalpha(static_cast<unsigned char>(path[0]))) return false;
  for (size_t i = 0; i < colon; ++i) {
    const auto c = static_cast<unsigned char>(path[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.' && c != '_') return false;
  }
  return true;
}

// Containers that play a media file on their own. Playlist-like demuxers
// (concat, hls, dash) are left out: they open further files named inside the
// file. The single-image demuxer stays, held to one file (pattern_type none).
constexpr const char* FORMAT_WHITELIST =
    "mov,matroska,avi,flv,mpegts,mpeg,mpegvideo,asf,ogg,wav,w64,mp3,aac,flac,aiff,"
    "caf,amr,ac3,eac3,dts,truehd,mxf,dv,h264,hevc,m4v,ivf,obu,wv,ape,tta,au,"
    "mpc,mpc8,gif,jpeg_pipe,png_pipe,webp_pipe,bmp_pipe,tiff_pipe,gif_pipe,"
    "apng,nut,rm,yuv4mpegpipe,mjpeg,image2";

bool is_still_format(const AVInputFormat& format) {
  static constexpr const char* STILLS[] = {"jpeg_pipe", "png_pipe", "webp_pipe", "bmp_pipe", "tiff_pipe",
                                           "gif",       "gif_pipe", "image2",    "apng"};
  for (const char* name : STILLS) {
    if (std::strcmp(format.name, name) == 0) return true;
  }
  return false;
}

// The stream a player shows: the one marked default, else the first;
// never a cover picture attached to the file.
int picture_stream(const AVFormatContext& format) {
  int first = -1;
  for (unsigned i = 0; i < format.nb_streams; ++i) {
    const AVStream& stream = *format.streams[i];
    if (stream.codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    if (stream.disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
    if (stream.disposition & AV_DISPOSITION_DEFAULT) return static_cast<int>(i);
    if (first < 0) first = static_cast<int>(i);
  }
  return first;
}

int audio_stream(const AVFormatContext& format) {
  for (unsigned i = 0; i < format.nb_streams; ++i) {
    if (format.streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return static_cast<int>(i);
  }
  return -1;
}

// The container's own header is enough for most files; a full probe, which
// decodes frames, runs only when it lacks what the caller needs.
bool needs_probe(const AVFormatContext& format, bool audio_only) {
  if (format.nb_streams == 0 || audio_only) return true;
  const int picture = picture_stream(format);
  if (picture < 0) return true;
  const AVStream& stream = *format.streams[picture];
  const AVCodecParameters& params = *stream.codecpar;
  // A frame rate is part of what is reported; Ogg and ASF headers leave it
  // out, and only the packets' times tell it.
  const bool rate_known = stream.avg_frame_rate.num > 0 || stream.r_frame_rate.num > 0;
  return params.codec_id == AV_CODEC_ID_NONE || params.width <= 0 || params.height <= 0 || !rate_known;
}

std::string tag(const AVFormatContext& format, const AVStream* stream, const char* key) {
  const AVDictionaryEntry* entry = av_dict_get(format.metadata, key, nullptr, 0);
  if (!entry && stream) entry = av_dict_get(stream->metadata, key, nullptr, 0);
  // Tags may be in any encoding: each stray byte shows as its own U+FFFD.
  return entry ? text::to_utf8_lossy(entry->value, text::Replacement::each_byte) : std::string();
}

// The display matrix turns counter-clockwise; callers want clockwise
// quarter turns.
int stream_rotation(const AVStream& stream) {
  size_t size = 0;
  const uint8_t* matrix = av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (!matrix || size < 9 * sizeof(int32_t)) return 0;
  const double angle = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
  if (!std::isfinite(angle)) return 0;
  const long quarter = std::lround(-angle / 90.0);
  return static_cast<int>(((quarter % 4) + 4) % 4) * 90;
}

bool format_has_alpha(int format) {
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
  return descriptor && (descriptor->flags & AV_PIX_FMT_FLAG_ALPHA);
}

// Every palette format counts as one with alpha, but only a palette whose
// used entries are not all opaque (PNG's tRNS) shows anything through; unused
// entries are often left zero. GIF is a palette format decoded to BGRA, the
// screen as a player composes it: its pixels tell whether its transparent
// index is used where nothing is drawn beneath.
bool frame_has_alpha(const AVFrame& frame, AVCodecID codec) {
  if (codec == AV_CODEC_ID_GIF && frame.format == AV_PIX_FMT_BGRA) return screen_shows_through(frame);
  if (frame.format != AV_PIX_FMT_PAL8 || !frame.data[1]) return format_has_alpha(frame.format);
  bool used[256] = {};
  for (int y = 0; y < frame.height; ++y) {
    const uint8_t* row = frame.data[0] + static_cast<ptrdiff_t>(frame.linesize[0]) * y;
    for (int x = 0; x < frame.width; ++x) used[row[x]] = true;
  }
  for (int i = 0; i < 256; ++i) {
    uint32_t entry;
    std::memcpy(&entry, frame.data[1] + size_t{4} * static_cast<size_t>(i), 4);
    if (used[i] && (entry >> 24) != 0xFF) return true;
  }
  return false;
}

// The start of the file: enough for every signature and for the chunks an
// animated PNG states its frame count in.
std::vector<uint8_t> read_head(const std::string& path) {
  constexpr size_t HEAD_BYTES = size_t{64} * 1024;
  std::vector<uint8_t> head(HEAD_BYTES);
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(std::max<std::streamsize>(0, in.gcount())));
  return head;
}

// Without decoding, the pixel format is often unknown; the container's depth
// and the codec's tag still tell the formats that carry alpha.
bool stream_has_alpha(const AVCodecParameters& params) {
  if (params.format >= 0) return format_has_alpha(params.format);
  if (params.codec_id == AV_CODEC_ID_PRORES) {
    return params.codec_tag == MKTAG('a', 'p', '4', 'h') || params.codec_tag == MKTAG('a', 'p', '4', 'x');
  }
  return params.bits_per_coded_sample == 32 &&
         (params.codec_id == AV_CODEC_ID_QTRLE || params.codec_id == AV_CODEC_ID_PNG ||
          params.codec_id == AV_CODEC_ID_RAWVIDEO || params.codec_id == AV_CODEC_ID_TARGA ||
          params.codec_id == AV_CODEC_ID_HUFFYUV || params.codec_id == AV_CODEC_ID_FFVHUFF);
}

// VP8 and VP9 keep alpha in a second picture beside each frame, which
// Matroska announces with this tag; only libvpx's decoders read it.
bool has_side_alpha(const AVStream& stream) {
  const AVCodecID codec = stream.codecpar->codec_id;
  if (codec != AV_CODEC_ID_VP8 && codec != AV_CODEC_ID_VP9) return false;
  const AVDictionaryEntry* entry = av_dict_get(stream.metadata, "alpha_mode", nullptr, 0);
  return entry && std::strcmp(entry->value, "1") == 0;
}

const AVCodec* picture_decoder(const AVStream& stream) {
  if (has_side_alpha(stream)) {
    const AVCodec* codec =
        avcodec_find_decoder_by_name(stream.codecpar->codec_id == AV_CODEC_ID_VP8 ? "libvpx" : "libvpx-vp9");
    if (codec) return codec;
  }
  return avcodec_find_decoder(stream.codecpar->codec_id);
}

// What the sound decodes to: a decoder reads the stream's own configuration
// (for AAC, its channel elements), which a container's header may
// contradict or leave out.
int sound_channels(const AVStream& stream) {
  const int declared = stream.codecpar->ch_layout.nb_channels;
  const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
  if (!codec) return declared;
  CodecContextPtr context(avcodec_alloc_context3(codec));
  if (!context) throw std::bad_alloc();
  if (avcodec_parameters_to_context(context.get(), stream.codecpar) < 0) return declared;
  context->thread_count = 1;
  if (avcodec_open2(context.get(), codec, nullptr) < 0) return declared;
  return context->ch_layout.nb_channels > 0 ? context->ch_layout.nb_channels : declared;
}

// Pixels that are not square (anamorphic DVD, DV, broadcast SD) are shown
// wider or narrower than stored; players keep the height and correct the
// width, and so does the size reported here.
void display_size(AVFormatContext& format, AVStream& stream, MediaInfo& info) {
  const AVRational sar = av_guess_sample_aspect_ratio(&format, &stream, nullptr);
  if (sar.num <= 0 || sar.den <= 0 || sar.num == sar.den) return;
  const int64_t width = av_rescale(info.stored_width, sar.num, sar.den);
  if (width > 0 && width <= MAX_SIDE) info.width = static_cast<int>(width);
}

double seconds(int64_t value, AVRational base) { return static_cast<double>(value) * av_q2d(base); }

double media_duration(const AVFormatContext& format, const AVStream* stream) {
  if (format.duration != AV_NOPTS_VALUE && format.duration > 0) {
    return static_cast<double>(format.duration) / AV_TIME_BASE;
  }
  if (stream && stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
    return seconds(stream->duration, stream->time_base);
  }
  return 0;
}

Result<PacketPtr> read_first_packet(AVFormatContext& format, int stream) {
  constexpr int MAX_READS = 1000;
  PacketPtr packet = make_packet();
  for (int read = 0; read < MAX_READS; ++read) {
    auto rc = check_av(av_read_frame(&format, packet.get()), "reading the picture");
    if (!rc) return std::unexpected(rc.error());
    if (packet->stream_index == stream) return packet;
    av_packet_unref(packet.get());
  }
  return fail(RenderError::NoFrame, "no picture packet");
}

// Extensions of the stills sniffed by their signature (still_file). FFmpeg's
// single-image demuxer takes such a name at its word and hands the bytes to
// the decoder the name picks, whatever they hold: for ".jxl" one that never
// returns on a file without the signature.
bool names_a_sniffed_still(const std::string& path) {
  static constexpr std::string_view EXTENSIONS[] = {"jpg",  "jpeg", "jpe", "jfif", "jif",   "tif", "tiff",
                                                    "heic", "heif", "hif", "avif", "avifs", "jxl"};
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
  std::string extension = path.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return std::find(std::begin(EXTENSIONS), std::end(EXTENSIONS), extension) != std::end(EXTENSIONS);
}

struct IoCloser {
  void operator()(AVIOContext* io) const { avio_closep(&io); }
};

// The demuxer the bytes of `url` call for, chosen as if the file had no name.
Result<const AVInputFormat*> probe_by_content(const std::string& url, const std::string& path) {
  AVDictionary* raw_options = nullptr;
  av_dict_set(&raw_options, "protocol_whitelist", "file", 0);
  std::unique_ptr<AVDictionary, DictionaryFreer> options(raw_options);
  AVIOContext* raw_io = nullptr;
  raw_options = options.release();
  const int opened = avio_open2(&raw_io, url.c_str(), AVIO_FLAG_READ, nullptr, &raw_options);
  options.reset(raw_options);
  if (auto rc = check_av(opened, "opening " + path); !rc) return std::unexpected(rc.error());
  const std::unique_ptr<AVIOContext, IoCloser> io(raw_io);
  const AVInputFormat* format = nullptr;
  if (auto rc = check_av(av_probe_input_buffer2(io.get(), &format, "", nullptr, 0, 0),
                         "probing " + path + " by its content, its name being a still's without the signature");
      !rc) {
    return std::unexpected(rc.error());
  }
  return format;
}

// Opens the container at `path` (already checked to be a local regular
// file) and probes it when its header lacks what the caller needs.
Result<FormatPtr> open_container(const std::string& path, bool audio) {
  const std::string url = "file:" + path;
  const AVInputFormat* by_content = nullptr;
  if (names_a_sniffed_still(path)) {
    auto probed = probe_by_content(url, path);
    if (!probed) return std::unexpected(probed.error());
    by_content = *probed;
  }
  AVDictionary* raw_options = nullptr;
  av_dict_set(&raw_options, "protocol_whitelist", "file", 0);
  av_dict_set(&raw_options, "format_whitelist", FORMAT_WHITELIST, 0);
  av_dict_set(&raw_options, "pattern_type", "none", 0);
  std::unique_ptr<AVDictionary, DictionaryFreer> options(raw_options);
  AVFormatContext* raw_format = avformat_alloc_context();
  if (!raw_format) throw std::bad_alloc();
  raw_options = options.release();
  const int opened = avformat_open_input(&raw_format, url.c_str(), by_content, &raw_options);
  options.reset(raw_options);
  if (auto rc = check_av(opened, "opening " + path); !rc) return std::unexpected(rc.error());
  FormatPtr format(raw_format);
  // MPEG program streams leave the presentation time out of many packets;
  // a frame would then carry its decoding time, which is earlier than when
  // it is shown. The demuxer works the missing times out from the packets
  // that follow.
  format->flags |= AVFMT_FLAG_GENPTS;
  if (!is_still_format(*format->iformat) && needs_probe(*format, audio)) {
    if (auto rc = check_av(avformat_find_stream_info(format.get(), nullptr), "probing " + path); !rc) {
      return std::unexpected(rc.error());
    }
  }
  return format;
}

Result<void> describe_still(Media& media, bool decode) {
  AVStream& stream = *media.format->streams[media.stream];
  auto packet = read_first_packet(*media.format, media.stream);
  if (!packet) return std::unexpected(packet.error());
  media.still_packet = std::move(*packet);
  MediaInfo& info = media.info;
  if (stream.codecpar->codec_id == AV_CODEC_ID_MJPEG) {
    // Reading the header costs nothing; the pixels are decoded at the reduced
    // size the snapshot needs.
    const auto header = read_jpeg_header({media.still_packet->data, static_cast<size_t>(media.still_packet->size)});
    if (!header) return fail(RenderError::Library, "no JPEG frame header");
    if (!acceptable_size(header->width, header->height)) {
      return std::unexpected(size_refused("JPEG frame header", header->width, header->height));
    }
    info.width = info.stored_width = header->width;
    info.height = info.stored_height = header->height;
    const Orientation orientation = orientation_from_exif(header->orientation);
    info.mirror = orientation.mirror;
    info.rotation = orientation.rotation;
    return {};
  }
  if (!decode) return {};
  auto frame = decode_still(media, 0);
  if (!frame) return std::unexpected(frame.error());
  info.width = info.stored_width = (*frame)->width;
  info.height = info.stored_height = (*frame)->height;
  info.has_alpha = frame_has_alpha(**frame, stream.codecpar->codec_id);
  // An animation is shown whole wherever it is placed: a picture after the
  // first that shows through needs what lies beneath as much as the first.
  if (!info.has_alpha && stream.codecpar->codec_id == AV_CODEC_ID_GIF) {
    info.has_alpha = gif_shows_through(*media.format, media.stream, *media.still_packet);
  }
  if (stream.codecpar->codec_id == AV_CODEC_ID_PNG || stream.codecpar->codec_id == AV_CODEC_ID_WEBP) {
    const Orientation orientation = orientation_from_exif(
        container_exif_orientation({media.still_packet->data, static_cast<size_t>(media.still_packet->size)}));
    info.mirror = orientation.mirror;
    info.rotation = orientation.rotation;
  }
  media.still_frame = std::move(*frame);
  return {};
}

}  // namespace

Result<void> reopen_container(Media& media) {
  auto container = open_container(media.path, false);
  if (!container) return std::unexpected(container.error());
  const AVFormatContext& fresh = **container;
  const AVCodecParameters& before = *media.format->streams[media.stream]->codecpar;
  if (media.stream >= static_cast<int>(fresh.nb_streams) ||
      fresh.streams[media.stream]->codecpar->codec_id != before.codec_id) {
    return fail(RenderError::NoStream, "the picture stream is gone from " + media.path);
  }
  media.format = std::move(*container);
  return {};
}

bool acceptable_size(int64_t width, int64_t height) {
  return width > 0 && height > 0 && width <= MAX_SIDE && height <= MAX_SIDE && width * height <= MAX_PIXELS;
}

Failure size_refused(std::string_view what, int64_t width, int64_t height) {
  std::string limit;
  if (width <= 0 || height <= 0) {
    limit = "not a picture";
  } else if (width > MAX_SIDE || height > MAX_SIDE) {
    limit = "over the limit of " + std::to_string(MAX_SIDE) + " pixels a side";
  } else {
    limit = "over the limit of " + std::to_string(MAX_PIXELS) + " pixels";
  }
  return Failure{RenderError::RefusedSize,
                 std::string(what) + " of " + std::to_string(width) + " x " + std::to_string(height) + " is " + limit};
}

Result<CodecContextPtr> open_decoder(const AVStream& stream, DecoderThreads threads, int lowres) {
  const AVCodec* codec = picture_decoder(stream);
  if (!codec) return fail(RenderError::NoDecoder, avcodec_get_name(stream.codecpar->codec_id));
  CodecContextPtr context(avcodec_alloc_context3(codec));
  if (!context) throw std::bad_alloc();
  if (auto rc = check_av(avcodec_parameters_to_context(context.get(), stream.codecpar), "decoder parameters"); !rc) {
    return std::unexpected(rc.error());
  }
  context->pkt_timebase = stream.time_base;
  // The decoder counts its pictures with their rows padded for alignment;
  // the limit itself is held against the stored size before decoding.
  context->max_pixels = MAX_PIXELS + int64_t{MAX_SIDE} * 128;
  context->thread_count = threads.count;
  context->thread_type = threads.kinds;
  context->get_buffer2 = get_picture_buffer;
#if FF_API_THREAD_SAFE_CALLBACKS
  // Without it, this FFmpeg defers every release of a picture by frame
  // threads and has the caller's thread take each new one, which keeps
  // pictures alive past their use.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  context->thread_safe_callbacks = 1;
#pragma GCC diagnostic pop
#endif
  context->lowres = std::min<int>(lowres, codec->max_lowres);
  if (auto rc = check_av(avcodec_open2(context.get(), codec, nullptr), "opening the decoder"); !rc) {
    return std::unexpected(rc.error());
  }
  return context;
}

Result<FramePtr> decode_still(const Media& media, int lowres) {
  auto decoder = open_decoder(*media.format->streams[media.stream], DecoderThreads{}, lowres);
  if (!decoder) return std::unexpected(decoder.error());
  if (auto rc = check_av(avcodec_send_packet(decoder->get(), media.still_packet.get()), "decoding the picture"); !rc) {
    return std::unexpected(rc.error());
  }
  avcodec_send_packet(decoder->get(), nullptr);
  FramePtr frame = make_frame();
  if (auto rc = check_av(avcodec_receive_frame(decoder->get(), frame.get()), "decoding the picture"); !rc) {
    return std::unexpected(rc.error());
  }
  if (!acceptable_size(frame->width, frame->height)) {
    return std::unexpected(size_refused("decoded picture", frame->width, frame->height));
  }
  return frame;
}

Result<Media> open_media(const std::string& path, bool audio) {
  if (path.empty() || path.find('\0') != std::string::npos) return fail(RenderError::BadArgument, "empty path");
  if (has_url_scheme(path)) return fail(RenderError::RefusedPath, "not a local file: " + path);
  // Devices and pipes could block a read forever; only regular files pass.
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return fail(RenderError::Library, "cannot read " + path);
  if (!S_ISREG(status.st_mode)) return fail(RenderError::RefusedPath, "not a regular file: " + path);

  const std::vector<uint8_t> head = read_head(path);
  if (const auto still_format = sniff_still_format(head)) {
    Media media;
    auto still = open_still_file(path, *still_format, media.info);
    if (still) {
      media.still_file = std::move(*still);
      return media;
    }
    // FFmpeg still reads the rare JPEGs libjpeg-turbo does not (lossless).
    if (*still_format != StillFormat::Jpeg || still.error().error == RenderError::RefusedSize) {
      return std::unexpected(still.error());
    }
  }

  if (auto index = check_sample_claims(path, static_cast<uint64_t>(status.st_size)); !index) {
    return std::unexpected(index.error());
  }
  auto container = open_container(path, audio);
  if (!container) return std::unexpected(container.error());
  Media media;
  media.path = path;
  media.format = std::move(*container);
  AVFormatContext& format = *media.format;
  const bool still = is_still_format(*format.iformat);

  const int picture = picture_stream(format);
  const int sound = audio_stream(format);
  MediaInfo& info = media.info;
  const AVStream* described = nullptr;
  if (picture >= 0) {
    media.stream = picture;
    AVStream& stream = *format.streams[picture];
    const AVCodecParameters& params = *stream.codecpar;
    // JPEG XL is read by its own library once its signature is found; what
    // reaches FFmpeg under that codec came by a name or a tag alone, and
    // FFmpeg's decoder for it may never return on such bytes.
    if (params.codec_id == AV_CODEC_ID_JPEGXL) {
      return fail(RenderError::NoDecoder, "JPEG XL without its signature: " + path);
    }
    described = &stream;
    info.kind = still ? MediaKind::Still : MediaKind::Video;
    info.codec = avcodec_get_name(params.codec_id);
    info.width = info.stored_width = params.width;
    info.height = info.stored_height = params.height;
    if (!still) display_size(format, stream, info);
    info.rotation = stream_rotation(stream);
    info.has_alpha = stream_has_alpha(params) || has_side_alpha(stream);
    const AVCodec* decoder = avcodec_find_decoder(params.codec_id);
    info.hardware_decodable = !still && decoder && avcodec_get_hw_config(decoder, 0) != nullptr;
    const AVRational rate = stream.avg_frame_rate.num > 0 ? stream.avg_frame_rate : stream.r_frame_rate;
    if (!still && rate.num > 0 && rate.den > 0) info.fps = av_q2d(rate);
  } else if (sound >= 0) {
    described = format.streams[sound];
    info.kind = MediaKind::Audio;
    info.codec = avcodec_get_name(described->codecpar->codec_id);
  } else {
    return fail(RenderError::NoStream, "no picture or sound in " + path);
  }
  if (sound >= 0) info.channels = sound_channels(*format.streams[sound]);
  info.duration = info.kind == MediaKind::Still ? 0 : media_duration(format, described);
  info.artist = tag(format, described, "artist");
  info.title = tag(format, described, "title");

  if (info.kind == MediaKind::Still) {
    if (auto described_still = describe_still(media, !audio); !described_still) {
      return std::unexpected(described_still.error());
    }
  } else if (info.kind == MediaKind::Video && !acceptable_size(info.stored_width, info.stored_height)) {
    return std::unexpected(size_refused("video stream", info.stored_width, info.stored_height));
  }
  return media;
}

}  // namespace vxapi::detail
