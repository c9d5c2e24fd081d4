#include "tessary/writer/writer.h"

#include "diag/memory.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include <asio/async_result.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "tessary/log/log.h"

namespace tessary::writer {
namespace {

constexpr std::string_view LOG_TARGET = "tessary::writer";

// asio gathers at most 64 buffers into one system call: a header and a
// payload for each of 32 packets.
constexpr std::size_t PACKETS_PER_WRITE = 32;

// Below this, what a closed writer releases is left to the allocator.
constexpr std::size_t TRIM_AFTER_RELEASING = std::size_t{1024} * 1024;

}  // namespace

// The reply's outcome when it is known before anyone waits for it; otherwise
// the waiting coroutine, resumed with the outcome.
struct Writer::ReplySlot {
  std::optional<WriteResult> result;
  std::move_only_function<void(WriteResult)> waiter;
};

std::shared_ptr<Writer> Writer::start(std::shared_ptr<plexa::LocalSocket> socket, LostNotification on_lost,
                                      std::size_t owed_limit, std::shared_ptr<ServiceBacklog> service) {
  return std::shared_ptr<Writer>(new Writer(std::move(socket), std::move(on_lost), owed_limit, std::move(service)));
}

Writer::Writer(std::shared_ptr<plexa::LocalSocket> socket, LostNotification on_lost, std::size_t owed_limit,
               std::shared_ptr<ServiceBacklog> service)
    : socket_(std::move(socket)), on_lost_(std::move(on_lost)), owed_limit_(owed_limit), service_(std::move(service)) {
  if (service_) service_->enter(this);
  // Writes are tried at once from the caller; only a socket that takes no
  // more makes the writer wait for it.
  std::error_code ignored;
  socket_->non_blocking(true, ignored);
}

Writer::~Writer() {
  if (!service_) return;
  service_->shrink(owed_ + received_);
  service_->leave(this);
}

void Writer::grow(std::size_t bytes) {
  owed_ += bytes;
  if (service_) service_->grow(bytes);
}

void Writer::shrink(std::size_t bytes) {
  owed_ -= bytes;
  if (service_) service_->shrink(bytes);
}

void Writer::hold_received(std::size_t bytes) {
  // A closed client's reader is about to fail; what it still holds is not
  // counted against the others.
  if (closed_) bytes = 0;
  const std::size_t before = std::exchange(received_, bytes);
  if (!service_) return;
  service_->shrink(before);
  service_->grow(bytes);
  if (bytes > before) bound_service();
}

void Writer::hold_notifications() { holding_ = true; }

void Writer::release_held() {
  holding_ = false;
  if (held_.empty()) return;
  std::move(held_.begin(), held_.end(), std::back_inserter(queue_));
  held_.clear();
  flush_now();
}

void Writer::queue_notification(std::vector<std::uint8_t> payload) {
  if (closed_) {
    on_lost_(WriteError::closed(), 1);
    return;
  }
  add(make_entry(std::move(payload), nullptr), holding_);
  if (over_limit() || holding_) return;
  flush_now();
}

asio::awaitable<WriteResult> Writer::write_reply(std::vector<std::uint8_t> payload) {
  if (closed_) co_return std::unexpected(WriteError::closed());
  auto slot = std::make_shared<ReplySlot>();
  add(make_entry(std::move(payload), slot), false);
  // The reply goes ahead of every notification that came in while its request
  // was handled.
  std::move(held_.begin(), held_.end(), std::back_inserter(queue_));
  held_.clear();
  holding_ = false;
  if (!over_limit()) flush_now();
  if (const auto& result = slot->result) co_return *result;

  // From here the queue alone owns the slot: were the writer dropped with the
  // reply unwritten, the waiting coroutine would go with it.
  std::weak_ptr<ReplySlot> weak = slot;
  slot.reset();
  auto wait_for_writing = [weak](auto handler) {
    auto locked = weak.lock();
    if (!locked) return;
    locked->waiter = [handler = std::move(handler)](WriteResult result) mutable {
      auto executor = asio::get_associated_executor(handler);
      asio::post(executor, [handler = std::move(handler), result = std::move(result)]() mutable {
        std::move(handler)(std::move(result));
      });
    };
  };
  // Named rather than left as temporaries of the co_await expression, which
  // g++ 12 destroys twice.
  auto written = asio::async_initiate<const asio::use_awaitable_t<>&, void(WriteResult)>(std::move(wait_for_writing),
                                                                                         asio::use_awaitable);
  WriteResult result = co_await std::move(written);
  co_return result;
}

void Writer::close() {
  if (closed_) return;
  closed_ = true;
  release_all(true);
  std::error_code ignored;
  socket_->close(ignored);
}

Writer::Entry Writer::make_entry(std::vector<std::uint8_t> payload, std::shared_ptr<ReplySlot> reply) {
  return Entry{plexa::encode_packet_header(payload.size()), std::move(payload), 0, std::move(reply)};
}

void Writer::add(Entry entry, bool held) {
  grow(entry.size());
  (held ? held_ : queue_).push_back(std::move(entry));
}

bool Writer::over_limit() {
  if (owed_ > owed_limit_) {
    cut_off();
    return true;
  }
  // This packet may have taken the service past its bound while another
  // client owes more: that one goes first, this one perhaps not at all.
  bound_service();
  return closed_;
}

void Writer::bound_service() {
  if (!service_) return;
  while (Writer* largest = service_->largest_over_limit()) largest->cut_off_for_service();
}

std::size_t Writer::gather(std::vector<asio::const_buffer>& buffers) const {
  buffers.clear();
  std::size_t offered = 0;
  for (std::size_t i = 0; i < std::min(queue_.size(), PACKETS_PER_WRITE); ++i) {
    const Entry& entry = queue_[i];
    if (entry.written < entry.header.size()) {
      buffers.emplace_back(entry.header.data() + entry.written, entry.header.size() - entry.written);
      buffers.emplace_back(entry.payload.data(), entry.payload.size());
    } else {
      const std::size_t done = entry.written - entry.header.size();
      buffers.emplace_back(entry.payload.data() + done, entry.payload.size() - done);
    }
    offered += entry.size() - entry.written;
  }
  return offered;
}

void Writer::flush_now() {
  std::vector<asio::const_buffer> buffers;
  while (!closed_ && !draining_ && !queue_.empty()) {
    const std::size_t offered = gather(buffers);
    std::error_code error;
    const std::size_t written = socket_->write_some(buffers, error);
    if (error == asio::error::would_block || error == asio::error::try_again) break;
    if (error) {
      fail_front(error);
      continue;
    }
    advance(written);
    if (written < offered) break;  // the socket is full
  }
  if (!closed_ && !draining_ && !queue_.empty()) {
    draining_ = true;
    asio::co_spawn(socket_->get_executor(), drain(shared_from_this()), asio::detached);
  }
}

asio::awaitable<void> Writer::drain([[maybe_unused]] std::shared_ptr<Writer> self) {
  using asio::experimental::as_tuple;
  std::vector<asio::const_buffer> buffers;
  while (!closed_ && !queue_.empty()) {
    gather(buffers);
    // The entries stay where they are while the write is pending: the queue
    // only grows at its back meanwhile, and closing cancels the write before
    // releasing them.
    auto [error, written] = co_await socket_->async_write_some(buffers, as_tuple(asio::use_awaitable));
    if (closed_) break;
    if (error) {
      fail_front(error);
    } else if (written == 0) {
      fail_front(std::make_error_code(std::errc::io_error));
    } else {
      advance(written);
    }
  }
  draining_ = false;
}

void Writer::advance(std::size_t written) {
  shrink(written);
  while (written > 0) {
    Entry& entry = queue_.front();
    const std::size_t taken = std::min(written, entry.size() - entry.written);
    entry.written += taken;
    written -= taken;
    if (entry.written < entry.size()) break;
    Entry done = std::move(entry);
    queue_.pop_front();
    finish(done, WriteResult{});
  }
}

void Writer::fail_front(std::error_code error) {
  // The rest of this packet is given up; the next one is tried as usual.
  Entry failed = std::move(queue_.front());
  queue_.pop_front();
  shrink(failed.size() - failed.written);
  finish(failed, std::unexpected(WriteError::failed(error)));
}

void Writer::finish(Entry& entry, WriteResult result) {
  if (!entry.reply) {
    if (!result) on_lost_(result.error(), 1);
    return;
  }
  if (entry.reply->waiter) {
    auto waiter = std::move(entry.reply->waiter);
    waiter(std::move(result));
  } else {
    entry.reply->result = std::move(result);
  }
}

void Writer::cut_off() {
  log::error(LOG_TARGET, "Closing a connection whose client left {} bytes unread (the limit is {} bytes)", owed_,
             owed_limit_);
  close_and_release();
}

void Writer::cut_off_for_service() {
  if (received_ > 0) {
    log::error(LOG_TARGET,
               "Closing a connection whose client began a packet that holds {} bytes and is not complete, and left {} "
               "bytes unread, the most of all clients, which together hold {} bytes (the limit over all connections "
               "is {} bytes)",
               received_, owed_, service_->owed(), service_->limit());
    // Its reader gives the packet back when its read fails on the closed
    // socket; until then it is no longer this client's to be cut for.
    service_->shrink(std::exchange(received_, 0));
    close_and_release();
    return;
  }
  log::error(LOG_TARGET,
             "Closing a connection whose client left {} bytes unread, the most of all clients, which together left "
             "{} bytes unread (the limit over all connections is {} bytes)",
             owed_, service_->owed(), service_->limit());
  close_and_release();
}

void Writer::close_and_release() {
  closed_ = true;
  // One line for the whole backlog rather than one per notification in it.
  release_all(false);
  std::error_code ignored;
  socket_->close(ignored);
}

void Writer::release_all(bool tell_lost) {
  auto queue = std::exchange(queue_, {});
  auto held = std::exchange(held_, {});
  const std::size_t released = owed_;
  shrink(released);
  holding_ = false;
  std::size_t lost = 0;
  for (auto* entries : {&queue, &held}) {
    for (Entry& entry : *entries) {
      if (entry.reply) {
        finish(entry, std::unexpected(WriteError::closed()));
      } else {
        ++lost;
      }
    }
  }
  // Dropping a large backlog leaves the allocator with free pages the system
  // could use again.
  queue.clear();
  held.clear();
  if (released >= TRIM_AFTER_RELEASING) diag::give_back_free_memory();
  if (tell_lost && lost > 0) on_lost_(WriteError::closed(), lost);
}

}  // namespace tessary::writer
