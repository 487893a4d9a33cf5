#pragma once
// Checks of the messages the web client posts to the engine's plugins. Plain C++ so that every
// rule can be tested without a display: a message is acted on only after it passed here.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace orv::engine {

// Largest message text the engine reads at all (a whole remembered host list fits).
inline constexpr size_t kMaxMessageBytes = 1024 * 1024;
// Largest text of one argument (service key, stored value, URL).
inline constexpr size_t kMaxKeyBytes = 512;
inline constexpr size_t kMaxValueBytes = 8 * 1024;
inline constexpr size_t kMaxUrlBytes = 2048;
// Largest PEM text of a certificate authority the user gives.
inline constexpr size_t kMaxAuthorityPemBytes = 64 * 1024;
// The window never gets smaller than this, nor larger than the largest size asked for.
inline constexpr int kMinWidth = 1100;
inline constexpr int kMinHeight = 820;
inline constexpr int kMaxSide = 16384;

// Plugin names as the client addresses them.
inline constexpr std::string_view kPluginCredentials = "credentials";
inline constexpr std::string_view kPluginLauncher = "launcher";
inline constexpr std::string_view kPluginWindow = "window";
inline constexpr std::string_view kPluginFinder = "finder";
inline constexpr std::string_view kPluginTrust = "trust";
inline constexpr std::string_view kPluginHosts = "hosts";

// A message that passed every check. `args` holds only the members the method reads, each of the
// checked type.
struct PluginMessage {
  std::string plugin;
  std::string method;
  int64_t id = 0;
  nlohmann::json args = nlohmann::json::object();
};

struct CheckedMessage {
  std::optional<PluginMessage> message;  // set when accepted
  std::optional<int64_t> id;             // the message's id when it could be read, for the refusal
  std::string error;                     // why it was refused
};

// Checks the text of one posted message: size, JSON object, "plugin", "method", "id" and the
// method's arguments.
CheckedMessage checkMessage(std::string_view text);

// True for an absolute http, https or mailto URL without blanks or control characters.
bool isLaunchableUrl(std::string_view url);

// The host and port of an https service URL ("https://host[:port][/path]"), port 40501 when none
// is given. Absent for anything else.
struct ServiceAddress {
  std::string host;
  int port = 40501;
  std::string key() const { return host + ":" + std::to_string(port); }
};
std::optional<ServiceAddress> parseServiceUrl(std::string_view url);

// A SHA-256 fingerprint as 32 upper-case hex pairs joined with ":"; true when `text` has that form.
bool isFingerprint(std::string_view text);
std::string formatFingerprint(const unsigned char* digest, size_t len);

// The size a window request becomes: each side clamped to [minimum, kMaxSide].
std::pair<int, int> clampWindowSize(int width, int height);

}  // namespace orv::engine
