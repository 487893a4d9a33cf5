#pragma once
// Runs one coroutine to completion on a private io_context and hands back its value (or
// rethrows its exception): the way unit tests call handlers and operations in-process.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <optional>
#include <utility>

namespace orv::test {

template <class T>
T runCo(boost::asio::awaitable<T> aw) {
  boost::asio::io_context io;
  std::optional<T> out;
  std::exception_ptr err;
  boost::asio::co_spawn(io, std::move(aw), [&](std::exception_ptr e, T v) {
    err = e;
    if (!e) out = std::move(v);
  });
  io.run();
  if (err) std::rethrow_exception(err);
  return std::move(*out);
}

inline void runCo(boost::asio::awaitable<void> aw) {
  boost::asio::io_context io;
  std::exception_ptr err;
  boost::asio::co_spawn(io, std::move(aw), [&](std::exception_ptr e) { err = e; });
  io.run();
  if (err) std::rethrow_exception(err);
}

}  // namespace orv::test
