// Client and service messages (package tessary): a client sends one
// ClientMessage per packet, the service one ServerMessage per packet. Plain
// value records; see <proto/codec.h> for the entry points.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "proto/pictory.h"
#include "proto/qk_data.h"

namespace proto::tessary {

// ---- client to service ----

struct Header {
  std::string id{};
  bool operator==(const Header&) const = default;
};

struct ProductInformation {
  std::string product_name{};
  std::string major_version{};
  std::string minor_version{};
  std::string patch_version{};
  std::string build_number{};
  std::uint64_t build_date = 0;  // all 64 bits kept, never interpreted
  bool operator==(const ProductInformation&) const = default;
};

struct Start {
  std::optional<ProductInformation> product_info{};
  std::string show_directory{};
  bool operator==(const Start&) const = default;
};

struct ChangeShowDirectory {
  std::string path{};
  bool operator==(const ChangeShowDirectory&) const = default;
};

struct AddMediaReference {
  std::string uuid{};
  std::string url{};
  bool operator==(const AddMediaReference&) const = default;
};

struct DuplicateMediaReference {
  std::string source_uuid{};
  std::string dest_uuid{};
  bool operator==(const DuplicateMediaReference&) const = default;
};

struct ApplyTransformation {
  std::string uuid{};
  std::optional<qk::data::Transformation> transformation{};
  bool operator==(const ApplyTransformation&) const = default;
};

struct RemoveMediaReferences {
  std::vector<std::string> uuid{};
  bool purge_asset = false;
  bool operator==(const RemoveMediaReferences&) const = default;
};

struct Ping {
  std::int32_t id = 0;
  bool operator==(const Ping&) const = default;
};

struct RequestEnvelope {
  // The oneof `request`; monostate when nothing is set.
  using Request = std::variant<std::monostate, Start, ChangeShowDirectory, AddMediaReference, DuplicateMediaReference,
                               ApplyTransformation, RemoveMediaReferences, Ping>;
  std::optional<Header> header{};
  Request request{};
  bool operator==(const RequestEnvelope&) const = default;
};

struct ClientMessage {
  // The oneof `payload`, whose one member is `request`.
  using Payload = std::variant<std::monostate, RequestEnvelope>;
  Payload payload{};
  bool operator==(const ClientMessage&) const = default;
};

// ---- service to client ----

struct MediaDetails {
  std::optional<pictory::MediaInfo> metadata{};
  std::optional<std::string> snapshot_url{};  // StringValue: present even when empty
  bool operator==(const MediaDetails&) const = default;
};

struct Item {
  // Members of the oneof `state` besides `media`.
  struct ErrorCode {  // Int32Value: 500, 501, 502 or 503
    std::int32_t value = 0;
    bool operator==(const ErrorCode&) const = default;
  };
  struct Pending {  // Empty: the snapshot is still scheduled
    bool operator==(const Pending&) const = default;
  };
  using State = std::variant<std::monostate, MediaDetails, ErrorCode, Pending>;

  std::string uuid{};
  State state{};
  bool operator==(const Item&) const = default;
};

struct ItemList {
  std::vector<Item> items{};
  bool operator==(const ItemList&) const = default;
};

struct Notification {
  std::optional<Item> item{};
  bool operator==(const Notification&) const = default;
};

struct ErrorReply {
  std::int32_t code = 0;
  std::string message{};
  bool operator==(const ErrorReply&) const = default;
};

struct ResponseBody {
  // Members of the oneof `reply`: one per request kind. Empty members carry
  // only their presence; Ping carries the request's id.
  struct Start {
    ItemList value{};
    bool operator==(const Start&) const = default;
  };
  struct ChangeShowDirectory {
    ItemList value{};
    bool operator==(const ChangeShowDirectory&) const = default;
  };
  struct AddMediaReference {
    bool operator==(const AddMediaReference&) const = default;
  };
  struct DuplicateMediaReference {
    bool operator==(const DuplicateMediaReference&) const = default;
  };
  struct ApplyTransformation {
    bool operator==(const ApplyTransformation&) const = default;
  };
  struct RemoveMediaReferences {
    bool operator==(const RemoveMediaReferences&) const = default;
  };
  struct Ping {
    std::int32_t value = 0;
    bool operator==(const Ping&) const = default;
  };
  using Reply = std::variant<std::monostate, Start, ChangeShowDirectory, AddMediaReference, DuplicateMediaReference,
                             ApplyTransformation, RemoveMediaReferences, Ping>;
  Reply reply{};
  bool operator==(const ResponseBody&) const = default;
};

struct ReplyEnvelope {
  // The oneof `result`: success or failure.
  using Result = std::variant<std::monostate, ResponseBody, ErrorReply>;
  std::optional<Header> header{};
  Result result{};
  bool operator==(const ReplyEnvelope&) const = default;
};

struct ServerMessage {
  // The oneof `payload`: a reply or an unasked notification.
  using Payload = std::variant<std::monostate, ReplyEnvelope, Notification>;
  Payload payload{};
  bool operator==(const ServerMessage&) const = default;
};

}  // namespace proto::tessary
