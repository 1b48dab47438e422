// File streams over real files; socket streams over real loopback TCP
// connections (a listener on 127.0.0.1 and a connected pair).
#include "dazazi/event_stream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

using testutil::TempDir;

// F_GETFD changes nothing and fails for a number that is not open. A number already reused by a
// later open counts as open too.
bool isOpenFd(int fd) { return fcntl(fd, F_GETFD) != -1; }

int openFile(const std::string& path, int flags) { return ::open(path.c_str(), flags | O_CLOEXEC, 0600); }

// --- file streams -------------------------------------------------------------

TEST(FileStream, ReadsUntilEndOfFileThenMinusOne) {
  TempDir dir;
  testutil::writeFile(dir.file("log"), "abcdef");
  FileStream s(openFile(dir.file("log"), O_RDONLY), dir.file("log"));
  char buf[8] = {};
  EXPECT_EQ(s._read(buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "abcd");
  EXPECT_EQ(s._read(buf, 4), 2);
  EXPECT_EQ(std::string(buf, 2), "ef");
  EXPECT_EQ(s._read(buf, 4), -1) << "the end of a file is -1, not 0";
  EXPECT_EQ(s._read(buf, 4), -1);
  EXPECT_EQ(s.isClosed(), 0) << "the end of the file does not close the stream";
  EXPECT_EQ(s.fileName(), dir.file("log"));
}

TEST(FileStream, ClosedStreamReadsMinusOneAndOffersNothing) {
  TempDir dir;
  testutil::writeFile(dir.file("log"), "abcdef");
  int fd = openFile(dir.file("log"), O_RDONLY);
  FileStream s(fd, "log");
  EXPECT_EQ(s.nBytesAvail(100), 100) << "a file offers what is asked";
  s._close();
  EXPECT_FALSE(isOpenFd(fd));
  EXPECT_EQ(s.isClosed(), 1);
  EXPECT_EQ(s.fd(), -1);
  char buf[8];
  EXPECT_EQ(s._read(buf, sizeof buf), -1);
  EXPECT_EQ(s.nBytesAvail(100), 0);
}

TEST(FileStream, ClosingTwiceClosesTheDescriptorOnce) {
  TempDir dir;
  testutil::writeFile(dir.file("a"), "a");
  testutil::writeFile(dir.file("b"), "b");
  {
    FileStream s(openFile(dir.file("a"), O_RDONLY), "a");
    s._close();
    // The freed number is likely handed out again at once: a second close,
    // or the destructor, must not close this newcomer.
    int other = openFile(dir.file("b"), O_RDONLY);
    s._close();
    s.handleException();
    EXPECT_TRUE(isOpenFd(other));
    ::close(other);
  }
  int fd = openFile(dir.file("a"), O_RDONLY);
  { smart_ptr<EventStream> holder(new FileStream(fd, "a")); }
  EXPECT_FALSE(isOpenFd(fd)) << "the last holder deletes the stream, which closes its file";
}

TEST(FileStream, FailedReadIsMinusOne) {
  TempDir dir;
  // On Linux a directory opens with O_RDONLY, but reading it fails, which gives a read error on a
  // valid descriptor.
  FileStream s(openFile(dir.path(), O_RDONLY), dir.path());  // a directory cannot be read
  char buf[8];
  EXPECT_EQ(s._read(buf, sizeof buf), -1);
}

// --- socket streams -------------------------------------------------------------

// A connected loopback TCP pair: the target writes, the host reads (its end
// non-blocking unless asked otherwise).
class TcpPair {
 public:
  explicit TcpPair(bool nonBlockingReader = true) {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 from the zeroed address lets the kernel pick a free port; getsockname then writes
    // that port into addr, where the connect below takes it from.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      ADD_FAILURE() << "no loopback listener";
    // The kernel completes the connection from the listen backlog, so connect returns before
    // accept4 is called and one thread can do both.
    target_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(target_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      ADD_FAILURE() << "cannot connect";
    host_ = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | (nonBlockingReader ? SOCK_NONBLOCK : 0));
    ::close(listener);
  }
  // The pair owns both sockets. Tests declare it before their stream, so the stream is gone before
  // its host socket closes.
  ~TcpPair() {
    if (target_ >= 0) ::close(target_);
    if (host_ >= 0) ::close(host_);
  }
  int host() const { return host_; }

  void send(const std::string& bytes) {
    ASSERT_EQ(::send(target_, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  }
  // One byte of out-of-band data; returns once it has arrived.
  void sendUrgent(char c) {
    ASSERT_EQ(::send(target_, &c, 1, MSG_OOB), 1);
    pollfd p{host_, POLLPRI, 0};
    ::poll(&p, 1, 5000);
  }
  // Waits (bounded) until at least n bytes are queued at the host's end.
  void awaitQueued(int n) {
    // With nothing arriving the wait lasts about 5 seconds, 500 rounds of 10 ms, so a lost byte
    // fails the test rather than hanging it.
    for (int i = 0; i < 500; ++i) {
      int queued = 0;
      if (::ioctl(host_, FIONREAD, &queued) == 0 && queued >= n) return;
      pollHost(10);
    }
    ADD_FAILURE() << n << " bytes never arrived";
  }
  // The target goes away: an orderly close, or a reset (linger 0).
  void closeTarget(bool reset = false) {
    if (reset) {
      // Linger on with time 0 makes close send a reset instead of the usual end of stream, so the
      // host's next receive fails.
      linger l{1, 0};
      ::setsockopt(target_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    ::close(target_);
    target_ = -1;
    pollHost(5000);  // until the close has arrived
  }

 private:
  // Poll reports errors and hang-ups even when just POLLIN is asked for, so a reset ends the wait
  // as well.
  void pollHost(int ms) {
    pollfd p{host_, POLLIN, 0};
    ::poll(&p, 1, ms);
  }
  int target_ = -1;
  int host_ = -1;
};

// The letters repeat every 23 bytes, which does not divide 4096: byte 4096 is 'c', as 4096 % 23 is
// 2, so a read that starts at the wrong place differs.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 23);
  return s;
}

TEST(SocketStream, ReadsNoMoreThanAskedNorThanQueued) {
  struct Case {
    int queued;
    unsigned n;
    int expected;
  } cases[] = {{10, 4096, 10}, {10000, 4096, 4096}, {4096, 4096, 4096}, {3, 1, 1}};
  for (const Case& c : cases) {
    TcpPair pair;
    pair.send(pattern(c.queued));
    pair.awaitQueued(c.queued);
    SocketStream s(pair.host(), -1);
    EXPECT_EQ(s.nBytesAvail(1), c.queued) << "what is queued, even beyond what is asked";
    std::vector<char> buf(c.n);
    EXPECT_EQ(s._read(buf.data(), c.n), c.expected) << c.queued << " queued, " << c.n << " asked";
    EXPECT_EQ(std::string(buf.data(), c.expected), pattern(c.queued).substr(0, c.expected));
    EXPECT_EQ(s.endOfData(), 0);
  }
}

TEST(SocketStream, NothingQueuedDeliversNothingAndSetsNothing) {
  // On the blocking socket a plain receive with nothing queued would wait for ever, so the stream
  // itself has to avoid that.
  for (bool nonBlocking : {true, false}) {  // never blocks, whatever the socket's mode
    TempDir dir;
    TcpPair pair(nonBlocking);
    int capture = openFile(dir.file("capture"), O_WRONLY | O_CREAT | O_TRUNC);
    SocketStream s(pair.host(), capture);
    char buf[64];
    // 0 alone is ambiguous: it means nothing at the moment or the end of the data, and endOfData
    // tells the two apart.
    EXPECT_EQ(s._read(buf, sizeof buf), 0);
    EXPECT_EQ(s.endOfData(), 0);
    EXPECT_EQ(s.isClosed(), 0);
    EXPECT_EQ(testutil::fileSize(dir.file("capture")), 0);
    EXPECT_EQ(s.nBytesAvail(64), 0);
    EXPECT_EQ(s._read(buf, 0), 0) << "asking for nothing";
    // Still usable.
    pair.send("later");
    pair.awaitQueued(5);
    EXPECT_EQ(s._read(buf, sizeof buf), 5);
  }
}

TEST(SocketStream, AskingForNothingIsNotTakenForAClose) {
  TcpPair pair;
  pair.send("queued");
  pair.awaitQueued(6);
  SocketStream s(pair.host(), -1);
  char buf[8];
  // A receive of zero bytes returns 0, just as a peer's close does. endOfData must stay 0 and the
  // six bytes must stay queued.
  EXPECT_EQ(s._read(buf, 0), 0);
  EXPECT_EQ(s.endOfData(), 0);
  EXPECT_EQ(s._read(buf, sizeof buf), 6);
}

TEST(SocketStream, PeerCloseGivesZeroAndEndOfData) {
  TcpPair pair;
  pair.send("last");
  pair.awaitQueued(4);
  pair.closeTarget();
  SocketStream s(pair.host(), -1);
  char buf[16];
  EXPECT_EQ(s._read(buf, sizeof buf), 4) << "the data before the close comes first";
  EXPECT_EQ(s.endOfData(), 0);
  EXPECT_EQ(s._read(buf, sizeof buf), 0);
  EXPECT_EQ(s.endOfData(), 1);
  EXPECT_EQ(s.isClosed(), 0) << "the end of the data is not a close";
  // Nothing is queued, yet the answer is what was asked, unlike the 0 of an open idle socket; a 0
  // here would keep a poller from ever reading the end.
  EXPECT_EQ(s.nBytesAvail(4096), 4096) << "a poller goes on to read and meets the end";
  EXPECT_EQ(s._read(buf, sizeof buf), 0);
}

TEST(SocketStream, ReceiveErrorIsMinusOneForEver) {
  TcpPair pair;
  pair.closeTarget(/*reset=*/true);
  SocketStream s(pair.host(), -1);
  char buf[16];
  EXPECT_EQ(s._read(buf, sizeof buf), -1);
  EXPECT_EQ(s.endOfData(), 1);
  EXPECT_EQ(s.isClosed(), 1);
  // The kernel reports a reset once and a later receive gives 0, so these repeats hold only if the
  // stream remembers its failure.
  EXPECT_EQ(s._read(buf, sizeof buf), -1);
  EXPECT_EQ(s._read(buf, sizeof buf), -1);
  EXPECT_TRUE(isOpenFd(pair.host())) << "the socket stays the caller's";
}

TEST(SocketStream, CaptureFileHoldsExactlyTheDeliveredBytes) {
  TempDir dir;
  TcpPair pair;
  int capture = openFile(dir.file("capture"), O_WRONLY | O_CREAT | O_TRUNC);
  // Declared outside the block so that it outlives the stream: the file is compared after the
  // destructor has closed the capture descriptor.
  std::string delivered;
  {
    SocketStream s(pair.host(), capture);
    const std::string sent = pattern(5000);
    // Smaller than a piece of 1234, so a fully queued piece takes two reads, 777 and 457 bytes,
    // and the last piece, 5000 - 4936 = 64 bytes, takes one.
    char buf[777];
    for (std::size_t at = 0; at < sent.size(); at += 1234) {
      const std::string piece = sent.substr(at, 1234);
      pair.send(piece);
      while (delivered.size() < at + piece.size()) {
        pair.awaitQueued(1);
        int r = s._read(buf, sizeof buf);
        // Stopping here matters: after a 0 the loop might never end, and -1 would turn into a huge
        // length to append.
        ASSERT_GT(r, 0);
        delivered.append(buf, r);
      }
      EXPECT_EQ(s._read(buf, sizeof buf), 0) << "nothing more queued: would block";
    }
    EXPECT_EQ(delivered, sent);
  }
  EXPECT_EQ(testutil::readFile(dir.file("capture")), delivered);
}

TEST(SocketStream, NoCaptureFileWritesNothingAnywhere) {
  for (int capture : {-1, 0}) {
    // Descriptor 0 may be closed in the test's environment, so its state before is compared with
    // its state after the destructor has run.
    const bool stdinOpen = isOpenFd(0);
    TcpPair pair;
    pair.send("data");
    pair.awaitQueued(4);
    {
      SocketStream s(pair.host(), capture);
      char buf[8];
      EXPECT_EQ(s._read(buf, sizeof buf), 4);
    }
    EXPECT_EQ(isOpenFd(0), stdinOpen) << "descriptor 0 is never a capture file";
  }
}

TEST(SocketStream, FailedCaptureWriteStillDeliversTheBytes) {
  TempDir dir;
  testutil::writeFile(dir.file("readonly"), "");
  // Writes to /dev/full fail as on a full disk, and writes to a read-only descriptor fail because
  // of its open mode; neither may cost the reader a byte or mark the stream as ended.
  struct Case {
    const char* what;
    int fd;
  } cases[] = {{"a full device", ::open("/dev/full", O_WRONLY | O_CLOEXEC)},
               {"a read-only descriptor", openFile(dir.file("readonly"), O_RDONLY)}};
  for (const Case& c : cases) {
    // Has to be above 0, as 0 counts as no capture file and the failing write would never be
    // tried.
    ASSERT_GT(c.fd, 0) << c.what;
    TcpPair pair;
    pair.send("precious");
    pair.awaitQueued(8);
    SocketStream s(pair.host(), c.fd);
    char buf[16];
    ASSERT_EQ(s._read(buf, sizeof buf), 8) << c.what;
    EXPECT_EQ(std::string(buf, 8), "precious") << c.what;
    EXPECT_EQ(s.endOfData(), 0) << c.what;
    EXPECT_EQ(s.isClosed(), 0) << c.what;
  }
  EXPECT_EQ(testutil::fileSize(dir.file("readonly")), 0);
}

TEST(SocketStream, DestroyingClosesTheCaptureFileButNotTheSocket) {
  TempDir dir;
  TcpPair pair;
  int capture = openFile(dir.file("capture"), O_WRONLY | O_CREAT | O_TRUNC);
  {
    // Held through the base type, so the capture file closes only if destruction reaches
    // SocketStream's part.
    smart_ptr<EventStream> holder(new SocketStream(pair.host(), capture));
    holder->_close();
    EXPECT_TRUE(isOpenFd(capture)) << "closing the stream keeps its capture file";
  }
  EXPECT_FALSE(isOpenFd(capture));
  EXPECT_TRUE(isOpenFd(pair.host()));
}

TEST(SocketStream, ClosedStreamReadsMinusOne) {
  TcpPair pair;
  pair.send("data");
  pair.awaitQueued(4);
  SocketStream s(pair.host(), -1);
  s._close();
  char buf[8];
  EXPECT_EQ(s.isClosed(), 1);
  EXPECT_EQ(s._read(buf, sizeof buf), -1);
  EXPECT_TRUE(isOpenFd(pair.host()));
}

TEST(SocketStream, HandleExceptionTakesTheUrgentByteAndCloses) {
  // Without an urgent byte the call must still return and close, not wait for one.
  for (bool urgentSent : {true, false}) {
    TcpPair pair;
    pair.send("ab");
    if (urgentSent) pair.sendUrgent('!');
    SocketStream s(pair.host(), -1);
    s.handleException();
    EXPECT_EQ(s.isClosed(), 1);
    char buf[8];
    EXPECT_EQ(s._read(buf, sizeof buf), -1);
    EXPECT_TRUE(isOpenFd(pair.host()));
    // An urgent receive now fails whether the byte was taken or never sent; MSG_DONTWAIT keeps it
    // from waiting.
    char urgent;
    EXPECT_EQ(::recv(pair.host(), &urgent, 1, MSG_OOB | MSG_DONTWAIT), -1) << "no urgent byte is left";
  }
}

}  // namespace
