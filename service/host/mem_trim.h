#pragma once
// Handing freed heap memory back to the system. The allocator keeps what a burst of requests
// freed (TLS handshakes, large answers, start-up's discovery) as resident free pages in every
// thread's arena; trimming returns them, so the resident size comes back near idle. The HTTPS
// worker trims once no connection has been open for a second.

namespace orv {

// Returns the free pages of every allocator arena to the system now.
void memTrim();

}  // namespace orv
