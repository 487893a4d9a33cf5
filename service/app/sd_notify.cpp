#include "app/sd_notify.h"

#include <systemd/sd-daemon.h>

#include <string>

namespace orv {
namespace {

void send(const std::string& state) {
  // A failed report changes nothing for the service: a manager that waits for it times out.
  (void)sd_notify(0, state.c_str());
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
