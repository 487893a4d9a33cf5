/*
 * Applies the collection rules: record either buffers a record or sends it directly, at flushes
 * the buffer at the stream's moments, and sendCollected drains it through sendOnce while keeping
 * any unsent tail in order.
 */
#include "rest/tls_send_policy.h"

#include <algorithm>
#include <cerrno>

namespace orv {

bool TlsSendPolicy::sendsAt(Moment moment) const {
  switch (moment) {
    case Moment::handshakeDone:
    case Moment::readDone:
      return false;
    case Moment::writeDone:
      // The only moment that depends on state: a write's end holds bytes once lastAnswer has
      // marked a small final answer.
      return !holdLastAnswer_;
    case Moment::shutdownDone:
    case Moment::beforeWait:
    case Moment::closing:
      return true;
  }
  return true;
}

long TlsSendPolicy::record(const char* data, std::size_t size, int& err) {
  // With 20 KB collected and a 13 KB record arriving, 33 KB would exceed 32 KB, so the collection
  // goes first; if it cannot all go, -1 means OpenSSL keeps the record and retries it later.
  if (!collected_.empty() && collected_.size() + size > kCollectBytes) {
    if (sendCollected(err) != Sent::all) return -1;
  }
  // The direct send may take only part of the record; its count goes back to OpenSSL as is.
  if (collected_.empty() && size >= kRecordBytes) return sendOnce(data, size, err);
  if (collected_.empty()) collected_.reserve(std::max<std::size_t>(size, 2048));
  collected_.insert(collected_.end(), data, data + size);
  return static_cast<long>(size);
}

TlsSendPolicy::Sent TlsSendPolicy::at(Moment moment, int& err) {
  if (collected_.empty() || !sendsAt(moment)) return Sent::all;
  return sendCollected(err);
}

TlsSendPolicy::Sent TlsSendPolicy::sendCollected(int& err) {
  std::size_t sent = 0;
  Sent result = Sent::all;
  // Partial sends continue from where they stopped; on failure the bytes already sent are dropped
  // below, and the rest stays collected for the next try.
  while (sent < collected_.size()) {
    const long n = sendOnce(collected_.data() + sent, collected_.size() - sent, err);
    if (n < 0) {
      result = err == EAGAIN || err == EWOULDBLOCK ? Sent::wouldBlock : Sent::failed;
      break;
    }
    sent += static_cast<std::size_t>(n);
  }
  if (result == Sent::all) {
    std::vector<char>().swap(collected_);  // an idle connection holds no buffer
  } else {
    collected_.erase(collected_.begin(), collected_.begin() + static_cast<std::ptrdiff_t>(sent));
  }
  return result;
}

long TlsSendPolicy::sendOnce(const char* data, std::size_t size, int& err) {
  for (;;) {
    const long n = target_.send(data, size);
    if (n >= 0) return n;
    // Interrupted sends are retried at once; any other error leaves errno in err.
    if (errno != EINTR) {
      err = errno;
      return -1;
    }
  }
}

}  // namespace orv
