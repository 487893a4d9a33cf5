#pragma once
// In-process handler tests against the stand-in native library and tool: the sample inventory,
// a private state file, and small helpers to make requests and read answers. The test target
// defines STANDIN_PELK_LIB, STANDIN_PELK_TOOL and PELK_SAMPLE_INVENTORY.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "native/pelk_ops.h"
#include "records/record.h"
#include "rest/rest_server.h"
#include "support/run_co.h"

namespace orv::test {

inline PelkPaths standinPaths() {
  return PelkPaths{STANDIN_PELK_LIB, STANDIN_PELK_TOOL};
}

// The stand-in reads the sample inventory and keeps its changes in a state file of this test.
class StandinEnv {
 public:
  StandinEnv() {
    state_ =
        std::filesystem::temp_directory_path() / ("orv-stor-state-" + std::to_string(::getpid()) +
                                                  "-" + std::to_string(counter()++) + ".json");
    ::setenv("PELK_SIM_INVENTORY", PELK_SAMPLE_INVENTORY, 1);
    ::setenv("PELK_SIM_STATE", state_.c_str(), 1);
  }
  ~StandinEnv() {
    std::error_code ec;
    std::filesystem::remove(state_, ec);
    ::unsetenv("PELK_SIM_STATE");
    ::unsetenv("PELK_SIM_INVENTORY");
  }
  StandinEnv(const StandinEnv&) = delete;
  StandinEnv& operator=(const StandinEnv&) = delete;

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::filesystem::path state_;
};

inline HttpRequest request(std::string method, std::string path, std::string body = {},
                           std::vector<std::pair<std::string, std::string>> query = {}) {
  HttpRequest req;
  req.method = std::move(method);
  req.path = std::move(path);
  req.target = req.path;
  req.query = std::move(query);
  req.body = std::move(body);
  if (!req.body.empty()) req.headers.emplace_back("content-type", "application/json");
  return req;
}

inline Json bodyJson(const HttpResponse& rsp) {
  Json j = Json::parse(rsp.body, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << rsp.body;
  return j;
}

// The messages of a status record's entries.
inline std::vector<std::string> messages(const Json& j) {
  std::vector<std::string> out;
  if (j.contains("Status"))
    for (const auto& s : j["Status"]) out.push_back(s.value("Message", ""));
  return out;
}

inline constexpr const char* kSysId = "testhost";
inline const std::string kSys = std::string("/api/v1/Systems/") + kSysId;

}  // namespace orv::test
