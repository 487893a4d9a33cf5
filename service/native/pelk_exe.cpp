// The only unit that starts the tool: Boost.Process and the Asio pipes stay here.
// std::filesystem instead of Boost.Filesystem (no compiled Boost library needed); this mode of
// Boost.Process 1.81 leaves a few of its own includes to the user.
#define BOOST_PROCESS_USE_STD_FS 1
#include <boost/io/quoted.hpp>
#include <boost/optional.hpp>
#include <type_traits>

#include "native/pelk_exe.h"

#include <csignal>
#include <mutex>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/writable_pipe.hpp>
#include <boost/asio/write.hpp>
#include <boost/process/v2/process.hpp>
#include <boost/process/v2/stdio.hpp>

namespace orv {

namespace asio = boost::asio;
namespace bp = boost::process::v2;

std::vector<std::string> PelkExe::commandLine() const {
  std::vector<std::string> cl;
  cl.reserve(args.size() + 4);
  cl.push_back("-f");
  cl.push_back(funcName);
  cl.insert(cl.end(), args.begin(), args.end());
  if (stdinJson) {
    if (!isValidUtf8(*stdinJson)) throw PelkError("Tool input is not UTF-8");
    cl.push_back("-j");
    cl.push_back(std::to_string(utf16Length(*stdinJson)));
  }
  return cl;
}

namespace {

// A tool that exits without reading its input must not take the service down with SIGPIPE;
// the failed write is reported as an error instead.
void ignoreSigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

asio::awaitable<void> readAll(asio::readable_pipe& pipe, std::string& into, bool keep) {
  char chunk[16384];
  for (;;) {
    boost::system::error_code ec;
    size_t n = co_await pipe.async_read_some(asio::buffer(chunk),
                                             asio::redirect_error(asio::use_awaitable, ec));
    if (keep) into.append(chunk, n);
    if (into.size() > PelkExe::kMaxOutput) throw PelkError("Tool output exceeds its limit");
    if (ec == asio::error::eof) co_return;
    if (ec) throw PelkError("Reading the tool's output failed: " + ec.message());
  }
}

asio::awaitable<void> feed(asio::writable_pipe& pipe, const std::optional<std::string>& text) {
  if (text && !text->empty()) {
    boost::system::error_code ec;
    co_await asio::async_write(pipe, asio::buffer(*text), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      pipe.close();
      throw PelkError("Writing the tool's input failed: " + ec.message());
    }
  }
  pipe.close();
}

}  // namespace

asio::awaitable<PelkExeOutput> PelkExe::run(PelkExe self) {
  using namespace asio::experimental::awaitable_operators;
  ignoreSigpipe();
  auto cl = self.commandLine();
  auto ex = co_await asio::this_coro::executor;
  asio::readable_pipe outPipe(ex);
  asio::readable_pipe errPipe(ex);
  asio::writable_pipe inPipe(ex);

  std::optional<bp::process> proc;
  try {
    proc.emplace(ex, std::filesystem::path(self.exePath), cl, bp::process_stdio{inPipe, outPipe, errPipe});
  } catch (const std::exception& e) {
    throw PelkError("Cannot start " + self.exePath + ": " + e.what());
  }

  // Both outputs are drained while the input is written, so a tool that writes much before it
  // reads cannot block on a full pipe. On any failure the child is killed and reaped by the
  // process object's destructor.
  PelkExeOutput r;
  co_await (readAll(outPipe, r.out, self.keepOutput) && readAll(errPipe, r.err, self.keepOutput) &&
            feed(inPipe, self.stdinJson));

  boost::system::error_code ec;
  r.exitCode = co_await proc->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  if (ec) throw PelkError("Waiting for " + self.exePath + " failed: " + ec.message());
  if (!isValidUtf8(r.out) || !isValidUtf8(r.err)) throw PelkError("Tool output is not UTF-8");
  co_return r;
}

PelkExeAdap::PelkExeAdap(std::string exePath, std::string funcName, int discMethod,
                         const std::string& rsrcPath, const std::string& adapId,
                         std::optional<std::string> stdinJson)
    : PelkExe(std::move(exePath), std::move(funcName),
              {"-o", std::to_string(discMethod), "-u:" + rsrcPath, "-i", adapId, "-p", "0"},
              std::move(stdinJson)) {}

PelkExeMp::PelkExeMp(std::string exePath, std::string funcName, const std::string& rsrcPath,
                     const std::string& mpdId, const std::string& pathSetId,
                     std::optional<std::string> stdinJson)
    : PelkExe(std::move(exePath), std::move(funcName),
              {"-u:" + rsrcPath, "-i", mpdId, "-I", pathSetId, "-p", "0"}, std::move(stdinJson)) {}

}  // namespace orv
