// When the bytes OpenSSL writes on a TLS connection go to the socket: the send policy alone, on a
// fake socket that takes what it is told to, would block, or fails.
#include "rest/tls_send_policy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <string>
#include <vector>

namespace orv {
namespace {

using Moment = TlsSendPolicy::Moment;
using Sent = TlsSendPolicy::Sent;
constexpr std::size_t kRecord = TlsSendPolicy::kRecordBytes;

// A socket that records every send. Each send takes what the next scripted reply allows (by
// default everything): a byte count, or an errno (EAGAIN: would block).
class FakeSocket : public TlsSendTarget {
 public:
  struct Reply {
    long take = -1;  // at most this many bytes; -1: all
    int err = 0;     // fails with this errno instead
  };
  long send(const char* data, std::size_t size) override {
    Reply r;
    if (!script.empty()) {
      r = script.front();
      script.pop_front();
    }
    sends.push_back(size);
    from.push_back(data);
    if (r.err != 0) {
      errno = r.err;
      return -1;
    }
    const std::size_t n = r.take < 0 ? size : std::min(size, static_cast<std::size_t>(r.take));
    wire.append(data, n);
    return static_cast<long>(n);
  }

  std::deque<Reply> script;
  std::vector<std::size_t> sends;  // size asked of each send
  std::vector<const char*> from;   // where each send read from
  std::string wire;                // what the socket took, in order
};

struct Policy : ::testing::Test {
  FakeSocket socket;
  TlsSendPolicy policy{socket};
  int err = 0;

  // OpenSSL writes a record of `size` bytes of `fill`; the bytes taken.
  long record(std::size_t size, char fill) {
    const std::string r(size, fill);
    return policy.record(r.data(), r.size(), err);
  }
};

// The moments at which collected bytes go out, and those at which they stay.
TEST_F(Policy, SendsCollectedBytesAtTheseMomentsOnly) {
  struct Case {
    const char* name;
    Moment moment;
    bool sends;
  };
  const Case cases[] = {
      {"handshake done: tickets wait for the first answer", Moment::handshakeDone, false},
      {"read done", Moment::readDone, false},
      {"write done", Moment::writeDone, true},
      {"shutdown done", Moment::shutdownDone, true},
      {"before waiting for the peer", Moment::beforeWait, true},
      {"closing", Moment::closing, true},
  };
  for (const auto& c : cases) {
    FakeSocket s;
    TlsSendPolicy p(s);
    const std::string small(100, 'a');
    ASSERT_EQ(p.record(small.data(), small.size(), err), 100) << c.name;
    EXPECT_TRUE(s.sends.empty()) << c.name << ": a small record is collected";
    EXPECT_EQ(p.at(c.moment, err), Sent::all) << c.name;
    EXPECT_EQ(s.sends.size(), c.sends ? 1u : 0u) << c.name;
    EXPECT_EQ(p.pending(), c.sends ? 0u : 100u) << c.name;
  }
}

// Several small records (a handshake's flight, an answer with its tickets) go out in one send,
// in the order they were written.
TEST_F(Policy, SmallRecordsGoOutTogetherInOrder) {
  record(300, 'a');
  record(200, 'b');
  record(50, 'c');
  EXPECT_EQ(policy.at(Moment::beforeWait, err), Sent::all);
  EXPECT_EQ(socket.sends, std::vector<std::size_t>{550});
  EXPECT_EQ(socket.wire, std::string(300, 'a') + std::string(200, 'b') + std::string(50, 'c'));
  // Nothing left: a further moment sends nothing.
  EXPECT_EQ(policy.at(Moment::writeDone, err), Sent::all);
  EXPECT_EQ(socket.sends.size(), 1u);
}

// The last answer of a connection waits for its close_notify when it fits in one record; a
// larger one goes out at the end of its write (its end must not wait for the shutdown).
TEST_F(Policy, SmallLastAnswerWaitsForTheShutdownALargerOneDoesNot) {
  struct Case {
    const char* name;
    std::size_t answer;
    bool held;
  };
  for (const Case& c : {Case{"small", 600, true}, Case{"one record", kRecord, true},
                        Case{"over one record", kRecord + 1, false}}) {
    FakeSocket s;
    TlsSendPolicy p(s);
    p.lastAnswer(c.answer);
    const std::string answer(600, 'x');
    p.record(answer.data(), answer.size(), err);
    EXPECT_EQ(p.at(Moment::writeDone, err), Sent::all) << c.name;
    EXPECT_EQ(s.sends.size(), c.held ? 0u : 1u) << c.name;
    const std::string alert(24, 'z');
    p.record(alert.data(), alert.size(), err);
    EXPECT_EQ(p.at(Moment::shutdownDone, err), Sent::all) << c.name;
    // Held: answer and close_notify in one send.
    EXPECT_EQ(s.sends.size(), c.held ? 1u : 2u) << c.name;
    EXPECT_EQ(s.wire, answer + alert) << c.name;
  }
}

// A full record with nothing collected goes to the socket from OpenSSL's own buffer; after a
// collected one it is appended, so the order on the wire stays.
TEST_F(Policy, FullRecordGoesOutAsItIsUnlessSomethingWaits) {
  const std::string full(kRecord + 22, 'f');
  EXPECT_EQ(policy.record(full.data(), full.size(), err), static_cast<long>(full.size()));
  ASSERT_EQ(socket.from.size(), 1u);
  EXPECT_EQ(socket.from[0], full.data()) << "copied before it was sent";
  EXPECT_EQ(policy.pending(), 0u);

  record(100, 't');
  EXPECT_EQ(policy.record(full.data(), full.size(), err), static_cast<long>(full.size()));
  EXPECT_EQ(socket.sends.size(), 1u);
  EXPECT_EQ(policy.pending(), 100 + full.size());
  EXPECT_EQ(policy.at(Moment::writeDone, err), Sent::all);
  EXPECT_EQ(socket.wire, full + std::string(100, 't') + full);
}

// More than kCollectBytes never waits: what is collected goes out first, then the new record is
// collected (or, full, sent as it is).
TEST_F(Policy, CollectionOverTheLimitIsSentFirst) {
  const std::size_t limit = TlsSendPolicy::kCollectBytes;
  record(kRecord - 1, 'a');
  record(kRecord - 1, 'b');
  EXPECT_TRUE(socket.sends.empty()) << "within the limit";
  record(3, 'c');  // 2 * kRecord + 1 > limit
  EXPECT_EQ(socket.sends, std::vector<std::size_t>{2 * (kRecord - 1)});
  EXPECT_EQ(policy.pending(), 3u);
  EXPECT_LE(2 * (kRecord - 1), limit);

  record(kRecord + 22, 'd');  // collected: 3 + a full record is within the limit
  EXPECT_EQ(socket.sends.size(), 1u);
  record(kRecord + 22, 'e');  // would exceed: the collection goes, then 'e' as it is
  EXPECT_EQ(socket.sends.size(), 3u);
  EXPECT_EQ(policy.pending(), 0u);
  EXPECT_EQ(socket.wire, std::string(kRecord - 1, 'a') + std::string(kRecord - 1, 'b') +
                             std::string(3, 'c') + std::string(kRecord + 22, 'd') +
                             std::string(kRecord + 22, 'e'));
}

// A socket that takes part and then would block: the rest stays, in order, for the next moment;
// the stream waits for the socket (wouldBlock) in between.
TEST_F(Policy, PartialSendKeepsTheRestInOrder) {
  record(1000, 'a');
  record(1000, 'b');
  socket.script = {{700, 0}, {-1, EAGAIN}};
  EXPECT_EQ(policy.at(Moment::beforeWait, err), Sent::wouldBlock);
  EXPECT_EQ(policy.pending(), 1300u);
  EXPECT_EQ(policy.at(Moment::beforeWait, err), Sent::all);
  EXPECT_EQ(socket.wire, std::string(1000, 'a') + std::string(1000, 'b'));
  EXPECT_EQ(policy.pending(), 0u);
}

// When the collection must go out first and the socket would block, the new record is not taken:
// OpenSSL is told to retry, and the retry is collected once the socket has taken the rest.
TEST_F(Policy, RecordOverTheLimitOnABlockedSocketIsRetried) {
  record(kRecord - 1, 'a');
  record(kRecord - 1, 'b');
  socket.script = {{-1, EAGAIN}};
  EXPECT_EQ(record(10, 'c'), -1);
  EXPECT_EQ(err, EAGAIN);
  EXPECT_EQ(policy.pending(), 2 * (kRecord - 1));
  EXPECT_EQ(record(10, 'c'), 10);
  EXPECT_EQ(policy.pending(), 10u);
  EXPECT_EQ(socket.wire, std::string(kRecord - 1, 'a') + std::string(kRecord - 1, 'b'));
}

// A full record the socket takes only part of: OpenSSL is told how much (it writes the rest
// again); one that would block or fails is reported with its errno.
TEST_F(Policy, FullRecordOnASocketThatTakesPartWouldBlockOrFails) {
  struct Case {
    const char* name;
    FakeSocket::Reply reply;
    long taken;
    int err;
  };
  const Case cases[] = {
      {"takes part", {5000, 0}, 5000, 0},
      {"would block", {-1, EAGAIN}, -1, EAGAIN},
      {"peer gone", {-1, EPIPE}, -1, EPIPE},
  };
  for (const auto& c : cases) {
    FakeSocket s;
    TlsSendPolicy p(s);
    s.script = {c.reply};
    int e = 0;
    const std::string full(kRecord, 'f');
    EXPECT_EQ(p.record(full.data(), full.size(), e), c.taken) << c.name;
    EXPECT_EQ(e, c.err) << c.name;
    EXPECT_EQ(p.pending(), 0u) << c.name << ": nothing of it is collected";
  }
}

// A socket that fails ends the sending with the socket's errno, and an interrupted send is
// tried again.
TEST_F(Policy, FailedSendIsReportedInterruptedOneRetried) {
  record(100, 'a');
  socket.script = {{-1, EINTR}, {40, 0}, {-1, ECONNRESET}};
  EXPECT_EQ(policy.at(Moment::writeDone, err), Sent::failed);
  EXPECT_EQ(err, ECONNRESET);
  EXPECT_EQ(socket.sends.size(), 3u);
  EXPECT_EQ(socket.wire, std::string(40, 'a'));
}

// While a handshake's flight waits to go out, no receive is tried: the peer sends nothing before
// it has the flight. Outside a handshake, or with nothing collected, receives go on.
TEST_F(Policy, NoReceiveWhileAHandshakeFlightWaits) {
  EXPECT_TRUE(policy.mayReceive(true));
  record(500, 'h');
  EXPECT_FALSE(policy.mayReceive(true));
  EXPECT_TRUE(policy.mayReceive(false));
  policy.at(Moment::beforeWait, err);
  EXPECT_TRUE(policy.mayReceive(true));
}

}  // namespace
}  // namespace orv
