#pragma once
// When the bytes OpenSSL writes on a TLS connection go to the socket. The one place that decides
// it: the socket I/O method only hands records in, the stream only says where it stands, and the
// worker only tells which answer is the connection's last.
//
// Records are collected and sent in as few system calls (and TCP segments) as the exchange
// allows. What is collected goes out:
//   - before the stream waits for the peer (`beforeWait`): the peer may be waiting for it;
//   - at the end of a write (`writeDone`), unless the write is the connection's last answer and
//     fits in one record (`lastAnswer`): that one waits for the close_notify that follows it;
//   - at the end of a shutdown (`shutdownDone`);
//   - before a record that would bring the collection over kCollectBytes (`record`);
//   - once more, without waiting, when the connection closes or fails (`closing`).
// It stays at the end of a handshake (`handshakeDone`: the tickets go out with the first answer
// when its request is already there) and of a read (`readDone`).
// A record of kRecordBytes or more with nothing collected before it goes to the socket as it is,
// without a copy. While a handshake's flight is collected no receive is tried (`mayReceive`): the
// peer is waiting for that flight before it sends anything.
#include <cstddef>
#include <vector>

namespace orv {

// Where collected bytes are sent: the connection's socket (a fake in tests).
class TlsSendTarget {
 public:
  virtual ~TlsSendTarget() = default;
  // Sends from `data`: the number of bytes taken, or -1 with errno set (EAGAIN: would block).
  virtual long send(const char* data, std::size_t size) = 0;
};

class TlsSendPolicy {
 public:
  // The plain text of the largest TLS record. A record this large is sent as it comes; writes
  // gather small buffers up to it; a last answer up to it waits for the close_notify.
  static constexpr std::size_t kRecordBytes = 16 * 1024;
  // At most this much (two records) waits to be sent.
  static constexpr std::size_t kCollectBytes = 2 * kRecordBytes;

  // Where the stream stands when it asks.
  enum class Moment { handshakeDone, readDone, writeDone, shutdownDone, beforeWait, closing };
  enum class Sent { all, wouldBlock, failed };

  explicit TlsSendPolicy(TlsSendTarget& target) : target_(target) {}

  // Whether what is collected goes out at `moment`.
  bool sendsAt(Moment moment) const;

  // A record OpenSSL writes: collected, or sent as it is. The bytes taken (all of them when
  // collected), or -1 with `err` set when the socket took nothing (EAGAIN: would block).
  long record(const char* data, std::size_t size, int& err);
  // The stream at `moment`: sends what is collected when it is time to (`err` is set when that
  // failed). At `closing` the caller does not wait for a socket that would block.
  Sent at(Moment moment, int& err);
  // Whether the socket I/O method may try a receive now.
  bool mayReceive(bool handshaking) const { return !handshaking || collected_.empty(); }
  // The connection's last answer, `bytes` long, is written next.
  void lastAnswer(std::size_t bytes) { holdLastAnswer_ = bytes <= kRecordBytes; }
  // Bytes collected, not sent yet.
  std::size_t pending() const { return collected_.size(); }

 private:
  Sent sendCollected(int& err);
  // One send of `size` bytes (taken, or -1 with `err` set), retried when interrupted.
  long sendOnce(const char* data, std::size_t size, int& err);

  TlsSendTarget& target_;
  std::vector<char> collected_;
  bool holdLastAnswer_ = false;
};

}  // namespace orv
