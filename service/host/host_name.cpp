/*
 * Reads the host name through gethostname, returning empty on failure.
 */
#include "host/host_name.h"

#include <unistd.h>

#include <climits>

namespace orv {

std::string osHostName() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

}  // namespace orv
