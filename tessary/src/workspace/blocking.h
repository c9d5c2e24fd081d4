#pragma once
// Blocking file-system work handed to a pool of threads, so that the main
// thread's actors go on meanwhile.

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace tessary::workspace {

// Runs `task` on `pool` and resumes the caller on its own executor with the
// task's result, or nothing when the task threw. `R` must be default
// constructible. The pool must outlive the wait.
template <class F, class R = std::invoke_result_t<F&>>
asio::awaitable<std::optional<R>> run_blocking(asio::thread_pool& pool, F task) {
  auto body = [task = std::move(task)]() mutable -> asio::awaitable<R> { co_return task(); };
  auto [failure, result] =
      co_await asio::co_spawn(pool, std::move(body), asio::experimental::as_tuple(asio::use_awaitable));
  if (failure) co_return std::nullopt;
  co_return std::optional<R>(std::move(result));
}

}  // namespace tessary::workspace
