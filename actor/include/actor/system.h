#pragma once

#include "actor/address.h"

#include <asio/io_context.hpp>

#include <any>
#include <optional>
#include <thread>
#include <typeindex>
#include <unordered_map>

namespace actor {

// The actor system of one program: its io_context and the registry of
// system-wide services, found by their actor type. One per program, created
// and used on the main thread (the thread that runs the io_context) only.
// Actors keep no reference to it: it may go before or after its io_context,
// and handles may outlive both (main-thread actors then report stopped).
class System {
 public:
  explicit System(asio::io_context& io_context) : io_context_(io_context) {}
  System(const System&) = delete;
  System& operator=(const System&) = delete;

  asio::io_context& io_context() { return io_context_; }

  // Any thread.
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  std::thread::id main_thread() const { return main_thread_; }

  // The registered address, whether or not its actor still runs.
  template <class A>
  std::optional<Address<A>> find_service() const {
    auto found = services_.find(std::type_index(typeid(A)));
    if (found == services_.end()) return std::nullopt;
    return std::any_cast<const Address<A>&>(found->second);
  }

  // Registers `address` under its actor type, replacing an earlier one.
  // Callers that must refuse a second registration check find_service first.
  template <class A>
  void register_service(Address<A> address) {
    services_.insert_or_assign(std::type_index(typeid(A)), std::any(std::move(address)));
  }

  // The registered service, or a new one made by
  // `static Address<A> A::create_service(System&)` and registered.
  template <class A>
  Address<A> service() {
    if (auto found = find_service<A>()) return std::move(*found);
    Address<A> created = A::create_service(*this);
    register_service(created);
    return created;
  }

 private:
  asio::io_context& io_context_;
  std::thread::id main_thread_ = std::this_thread::get_id();
  std::unordered_map<std::type_index, std::any> services_;
};

}  // namespace actor
