// orvanesd: the storage management service.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "app/cli.h"
#include "host/host_env.h"
#include "host/mem_trim.h"
#include "host/logger.h"
#include "app/svc_server.h"
#include "rest/auth_token.h"
#include "rest/rest_server.h"

namespace {

[[noreturn]] void fail(const std::string& why) {
  std::cout.flush();
  // An error line when standard error is the journal.
  std::cerr << (orv::Logger::isJournalStream(2) ? "<3>" : "") << "orvanesd: " << why << std::endl;
  std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  // Writes to a connection the peer has closed are reported as errors, not as a signal.
  std::signal(SIGPIPE, SIG_IGN);

  // 1. The command line; help, version and errors end the process here.
  orv::Service cli;
  const auto parsed = cli.optParse(std::vector<std::string>(argv + 1, argv + argc));
  orv::cliEmit(parsed);
  if (parsed.exit) {
    std::cout.flush();
    return parsed.exitCode;
  }
  // 2. Verbosity.
  orv::Logger::setVerbosity(parsed.verbosity);

  // Deployment: the overrides and the three settings without a built-in value.
  std::string error;
  auto env = orv::HostEnv::fromEnv(error);
  if (!env) fail(error);
  orv::setHostEnv(*env);
  auto secrets = orv::loadSecrets(error);
  if (!secrets) fail(error);
  // Nothing started from here on sees the secrets in its environment.
  orv::scrubSecretsFromEnv();
  if (secrets->tokenKey.size() < orv::kTokenKeyMinBytes)
    fail("ORVANES_TOKEN_KEY is too short: the token signing key must be at least " +
         std::to_string(orv::kTokenKeyMinBytes) + " bytes long (for example 32 random bytes as 64 hex digits).");

  // 3. The server object.
  orv::RestConfig cfg = orv::gProdRestCfg();
  cfg.port = env->port;
  auto server = std::make_shared<orv::SvcServer>(std::move(cfg), *env, std::move(*secrets));

  // 4. Start-up on the main worker, which then lives for the process.
  boost::asio::io_context io{1};
  orv::SvcMain svcMain(io);
  auto startUp = server->initAndStart(svcMain);
  // The completion drops the main worker's reference: the web-server worker owns the server.
  boost::asio::co_spawn(io, std::move(startUp), [server = std::move(server)](std::exception_ptr e) mutable {
    server.reset();
    // Start-up's discovery and settings reads are done: their freed memory goes back.
    if (!e) orv::memTrim();
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      fail(ex.what());
    } catch (...) {
      fail("start-up failed.");
    }
  });
  std::cout.flush();
  io.run();
  return 0;
}
