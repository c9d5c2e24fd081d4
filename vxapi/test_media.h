// Media made at test time with the ffmpeg command line, in a temporary
// folder removed when the fixture ends.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/media.h"
#include "testing/temp_folder.h"
#include "vxapi/vxapi.h"

namespace vxapi_test {

// Builds the renderer as its loader does: 880 bytes of its own, placement
// construction, release through the virtual (deleting) destructor.
class Renderer {
 public:
  Renderer() {
    vxRenderCreateOptions options;
    const std::string resources = "/nonexistent/GLSL";
    options.resource_path = resources.c_str();
    options.render_backend = 2;
    options.hardware_decoding = false;
    options.thumbnail_mode = true;
    options.user_context = 0;
    void* memory = ::operator new(880);
    renderer_ = new (memory) vxThumbnailRenderer(options);
  }
  ~Renderer() { delete renderer_; }
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;
  vxThumbnailRenderer* operator->() const { return renderer_; }

 private:
  vxThumbnailRenderer* renderer_;
};

// The grey level at the centre of a 16 × 16 snapshot of `path` at `time`
// (green, which follows luma on a grey picture); -1 when the snapshot failed.
// `media` receives what opening the file reports.
inline int centre_grey_at(const Renderer& renderer, vxMediaData& media, const std::string& path, double time) {
  std::vector<uint8_t> pixels(16 * 16 * 4);
  vxINSETSf insets;
  if (renderer->MediaFileOpen(path, &media, {}, 0) != 0) return -1;
  const int rc = renderer->MediaFileSnapshot(time, pixels.data(), 16, 16, &insets, vxFlipNone, 0, vxAlphaOpaque);
  renderer->MediaFileClose(false);
  if (rc != 0) return -1;
  return pixels[(8 * 16 + 8) * 4 + 1];
}

struct Bgra {
  int b, g, r, a;
};

// A snapshot taken through the public calls.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
  Bgra at(int x, int y) const {
    const uint8_t* p = &pixels[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
};

// A temporary folder, removed when the fixture ends, to make media in.
class MediaFolder {
 public:
  std::string file(const std::string& name) const { return (folder_ / name).string(); }

  // Runs ffmpeg with `arguments` writing `name`; returns its path, or the
  // empty text (with a test failure saying what ffmpeg said) when it failed.
  std::string make(const std::string& name, const std::string& arguments) const {
    const auto made = tessary::testing::make_media(folder_ / name, arguments);
    if (!made) {
      ADD_FAILURE() << made.error();
      return {};
    }
    return made->string();
  }

 private:
  tessary::testing::TempFolder folder_{"vxapi-test"};
};

inline std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Four coloured quadrants: red top left, lime top right, blue bottom left,
// white bottom right; `size` as WxH, `source` options such as ":r=25:d=2".
inline std::string quadrants(const std::string& size, const std::string& source = "") {
  const auto at = size.find('x');
  const int w = std::stoi(size.substr(0, at)), h = std::stoi(size.substr(at + 1));
  const std::string hw = std::to_string(w / 2), hh = std::to_string(h / 2);
  return "color=c=white:s=" + size + source + ",drawbox=x=0:y=0:w=" + hw + ":h=" + hh + ":c=red:t=fill" +
         ",drawbox=x=" + hw + ":y=0:w=" + hw + ":h=" + hh + ":c=lime:t=fill" + ",drawbox=x=0:y=" + hh + ":w=" + hw +
         ":h=" + hh + ":c=blue:t=fill";
}

// The standard output of a shell command (ffprobe, an independent reference
// decoder), empty when it failed.
inline std::string command_output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char chunk[4096];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, got);
  return ::pclose(pipe) == 0 ? out : std::string();
}

}  // namespace vxapi_test
