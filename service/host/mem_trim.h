#pragma once
// Handing freed heap memory back to the system. The allocator keeps what a burst of requests
// freed (TLS handshakes, large answers, start-up's discovery) as resident free pages in every
// thread's arena; trimming returns them, so the resident size comes back near idle.

namespace orv {

// Returns the free pages of every allocator arena to the system now.
void memTrim();

// The same when nothing is being served any more (the last connection ended); at most once a
// second, so a steady stream of short connections does not pay for it each time.
void memTrimWhenIdle();

}  // namespace orv
