#include "app/sd_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace orv {
namespace {

// One datagram to the manager's socket, as the protocol defines it: $NOTIFY_SOCKET names a
// Unix datagram socket by path, or in the abstract namespace when it starts with "@". Written
// here instead of linking libsystemd for its one call: the library and the six it loads in turn
// (libgcrypt, libgpg-error, libzstd, liblz4, liblzma, libcap) kept about 1 MiB of the idle
// service resident.
void send(const std::string& state) {
  const char* name = std::getenv("NOTIFY_SOCKET");
  if (name == nullptr || (name[0] != '/' && name[0] != '@')) return;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const size_t length = std::strlen(name);
  if (length < 2 || length >= sizeof addr.sun_path) return;
  std::memcpy(addr.sun_path, name, length);
  if (addr.sun_path[0] == '@') addr.sun_path[0] = '\0';
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  // A failed report changes nothing for the service: a manager that waits for it times out.
  (void)::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr),
                 size);
  ::close(fd);
}

}  // namespace

void notifyReady(std::string_view status) {
  std::string state = "READY=1";
  if (!status.empty()) state += "\nSTATUS=" + std::string(status);
  send(state);
}

void notifyReloading() {
  send("RELOADING=1");
}

void notifyStopping() {
  send("STOPPING=1\nSTATUS=Stopping");
}

}  // namespace orv
