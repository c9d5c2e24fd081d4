#pragma once
// Sample records for the tests and benchmarks of everything that stores or
// sends them: uuids that read as small numbers, and assets, snapshots,
// references and transformations from the barest to the fully filled. Each
// builder is pure and gives the same record on every call; any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tessary/db/models/model.h"

namespace tessary::db::testing {

// The uuid holding `number` in its last eight bytes (big-endian) and `first`
// in its first byte, which sets groups of uuids apart; uuid_of(0) is nil.
models::Uuid uuid_of(std::uint64_t number, std::uint8_t first = 0);
// The hyphenated text of uuid_of(number, first), as a client sends it.
std::string uuid_text_of(std::uint64_t number, std::uint8_t first = 0);
// A uuid written out by the test; `text` must be one.
models::Uuid parsed_uuid(std::string_view text);

// A new asset at `url`: no metadata, all three dates `date`.
models::Asset asset_at(const models::Uuid& key, std::string url, std::uint64_t date = 100);

// An asset with every field set: a 3840×2160 "prores" video of 184.266 s at
// 29.97 fps with 2 audio channels, rotated 90, decodable in hardware, without
// alpha, its artist "Björk Guðmundsdóttir" and its title `Opening "Overture"`;
// created at `date`, modified 123 s and last accessed 456 s later.
models::Asset full_asset(const models::Uuid& key = parsed_uuid("6f1c2b4e-8d3a-4c57-9e21-0b7a5d93c4f8"),
                         std::string url = "/home/alice/Shows/Spring Gala 2024/Media/Assets/Camera A/clip_0042.mov",
                         std::uint64_t date = 1718000000);

// The snapshot of `asset` under no transformation, new: scheduled, no tries,
// all three dates `date`.
models::Snapshot default_snapshot(const models::Uuid& asset, std::uint64_t date = 100);

models::Reference reference_to(const models::Uuid& key, const models::Uuid& asset,
                               const models::Uuid& transformation = models::Uuid::nil());

// A transformation that changes nothing: no effects, geometry, insets or
// flips, straight alpha; all three dates `date`.
models::Transformation plain_transformation(const models::Uuid& key, std::uint64_t date = 100);

// A transformation with every field set, none of them to its default:
// position 12.5, 480×270, rotation -90, insets top 0.125, left 0.25, right
// 1e-7, bottom 0.375, both flips, premultiplied alpha, the native rotation
// used, all three dates 1718000000; and `effects` effects, each with three
// variables that go round the five kinds of value (int, float, colour,
// direction, double) and every field of the effect set.
models::Transformation full_transformation(
    const models::Uuid& key = parsed_uuid("0c9d7e21-5b4a-4f3e-a1d2-93e8c6b7f405"), std::size_t effects = 5);

}  // namespace tessary::db::testing
