#pragma once
// Start-up and shutdown reports to the service manager (the sd_notify protocol). Without a
// manager socket ($NOTIFY_SOCKET unset, as outside systemd) the calls do nothing.
#include <string_view>

namespace orv {

// "READY=1" with a status line: the HTTPS listener serves and discovery answers.
void notifyReady(std::string_view status);
// "RELOADING=1" while the certificate is read again; notifyReady ends it.
void notifyReloading();
// "STOPPING=1": the process is on its way out.
void notifyStopping();

}  // namespace orv
