#pragma once
// The Windows adapter query: one PowerShell run that reports every network adapter with its
// adapter properties, hardware properties and first IPv4 and IPv6 address as one JSON document,
// and the reader of that document. The reader is plain code; it never throws.
#include <string>
#include <string_view>
#include <vector>

#include "pcie/win_pcie_nic.h"

namespace orv {

// The PowerShell script of the query (a constant; nothing from outside goes into it).
const std::string& winPsAdapterScript();

// The adapters of the query's JSON answer: an array of objects (or one object), each with
// "Name", "InterfaceDescription", "Props", "Hw", "Ipv4Addr", "Ipv6Addr". Property values may be
// texts, numbers or flags (flags read as "True" and "False"); null and other kinds are left out.
// Elements without a name (a non-empty text) are skipped; text that is not JSON gives no adapters.
std::vector<WinNicInfo> winPsParseAdapters(std::string_view json);

}  // namespace orv
