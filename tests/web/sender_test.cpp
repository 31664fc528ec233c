// Sender over a real TCP connection on loopback, with buffers small enough
// that every answer meets a full socket: what arrives is the header and the
// content, byte for byte, whether the file goes by sendfile or through a
// buffer; a file cut short ends the answer as a failure.
#include "web/sender.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <boost/beast/http/error.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "fixture.h"
#include "support/temp_dir.h"

namespace velandra::web::testing {
namespace {

using namespace std::chrono_literals;

// Both ends of a loopback TCP connection; the sending end is non-blocking.
struct SocketPair {
  int Sending = -1;
  int Receiving = -1;

  SocketPair() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
      ::close(listener);
      return;
    }
    Receiving = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Small buffers on both ends: the sender meets a full socket many times.
    const int small = 4096;
    ::setsockopt(Receiving, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    if (::connect(Receiving, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
      Sending = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      ::setsockopt(Sending, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    }
    ::close(listener);
  }
  ~SocketPair() {
    if (Sending >= 0) ::close(Sending);
    if (Receiving >= 0) ::close(Receiving);
  }
};

// Everything that arrives on `fd` until the other end closes, read a little
// at a time so that the sender keeps finding its socket full.
std::string readAll(int fd) {
  std::string out;
  char buf[8192];
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1000) < 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

struct Outcome {
  Sender::Progress Last;
  boost::system::error_code Failure;
  int TimesBlocked = 0;
  std::string Received;
};

// Sends `res` with `files` and gives what the other end got.
Outcome send(const Response& res, FileWrites files) {
  SocketPair pair;
  EXPECT_GE(pair.Sending, 0);
  auto received = std::async(std::launch::async, [&] { return readAll(pair.Receiving); });
  Sender sender(files);
  sender.Start(res);
  Outcome out;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while ((out.Last = sender.Push(pair.Sending)) == Sender::Progress::Blocked &&
         std::chrono::steady_clock::now() < deadline) {
    ++out.TimesBlocked;
    pollfd p{pair.Sending, POLLOUT, 0};
    ::poll(&p, 1, 1000);
  }
  out.Failure = sender.Failure();
  ::shutdown(pair.Sending, SHUT_WR);
  out.Received = received.get();
  return out;
}

std::string headerOf(const Response& res) {
  std::string head;
  AppendHeader(res, head);
  return head;
}

class Sending : public ::testing::TestWithParam<FileWrites> {
 protected:
  // An open file holding `bytes`.
  std::shared_ptr<const OpenFile> File(const std::string& bytes) {
    const std::string path = tmp_.Path() + "/f" + std::to_string(files_++);
    support::WriteFile(path, bytes);
    return std::make_shared<const OpenFile>(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  }

  static Response Answer() {
    Response res;
    res.version(11);
    res.result(http::status::ok);
    res.set(http::field::content_type, "application/octet-stream");
    return res;
  }

  support::TempDir tmp_;
  int files_ = 0;
};

TEST_P(Sending, TextsAloneArriveWholeAndInOrder) {
  Response res = Answer();
  std::string want;
  // More texts than one write gathers, some of them empty, one shared.
  for (int i = 0; i < 150; ++i) {
    std::string text = i % 7 == 0 ? "" : std::string(static_cast<size_t>(i * 37), 'a' + i % 26);
    want += text;
    res.body().Append(std::move(text));
  }
  auto shared = std::make_shared<const std::string>(ImageBytes(300000, 3));
  want += *shared;
  res.body().AppendShared(shared);
  const Outcome out = send(res, GetParam());
  EXPECT_EQ(out.Last, Sender::Progress::Done);
  EXPECT_GT(out.TimesBlocked, 0) << "the socket was never full; the test proves less";
  EXPECT_TRUE(out.Received == headerOf(res) + want);
}

TEST_P(Sending, AWholeFileArrivesAfterItsHeader) {
  const std::string bytes = ImageBytes(1 << 20, 1);
  Response res = Answer();
  res.body().AppendFile(File(bytes), {0, bytes.size()});
  const Outcome out = send(res, GetParam());
  EXPECT_EQ(out.Last, Sender::Progress::Done);
  EXPECT_GT(out.TimesBlocked, 0);
  EXPECT_TRUE(out.Received == headerOf(res) + bytes);
}

TEST_P(Sending, PartsOfAFileArriveBetweenTheirTexts) {
  const std::string bytes = ImageBytes(400000, 2);
  Response res = Answer();
  auto f = File(bytes);
  const FileRange ranges[] = {{0, 1}, {10, 70000}, {200000, 199999}, {399999, 1}};
  std::string want;
  for (const FileRange& r : ranges) {
    const std::string part = "\r\n--b\r\nContent-Range: " + std::to_string(r.Offset) + "\r\n\r\n";
    res.body().Append(part);
    res.body().AppendFile(f, r);
    want += part + bytes.substr(r.Offset, r.Length);
  }
  res.body().Append("\r\n--b--\r\n");
  want += "\r\n--b--\r\n";
  const Outcome out = send(res, GetParam());
  EXPECT_EQ(out.Last, Sender::Progress::Done);
  EXPECT_TRUE(out.Received == headerOf(res) + want);
}

TEST_P(Sending, AFileCutShortEndsTheAnswerAsAFailureAfterWhatItHeld) {
  const std::string bytes = ImageBytes(300000, 4);
  Response res = Answer();
  // The length promised is the file's before it was cut.
  res.body().AppendFile(File(bytes.substr(0, 100000)), {0, bytes.size()});
  res.body().Append("never sent");
  const Outcome out = send(res, GetParam());
  EXPECT_EQ(out.Last, Sender::Progress::Failed);
  EXPECT_EQ(out.Failure, boost::beast::http::error::partial_message);
  EXPECT_TRUE(out.Received == headerOf(res) + bytes.substr(0, 100000));
}

TEST_P(Sending, AnAnswerWithoutContentIsItsHeaderAlone) {
  Response res = Answer();
  res.result(http::status::not_modified);
  const Outcome out = send(res, GetParam());
  EXPECT_EQ(out.Last, Sender::Progress::Done);
  EXPECT_EQ(out.Received, headerOf(res));
  EXPECT_TRUE(out.Received.starts_with("HTTP/1.1 304 Not Modified\r\n"));
  EXPECT_TRUE(out.Received.ends_with("\r\n\r\n"));
}

TEST_P(Sending, AClosedPeerIsAFailureWithTheSystemsError) {
  const std::string bytes = ImageBytes(1 << 20, 5);
  Response res = Answer();
  res.body().AppendFile(File(bytes), {0, bytes.size()});
  SocketPair pair;
  ASSERT_GE(pair.Sending, 0);
  // Unread data at close makes the kernel reset the connection.
  ::send(pair.Sending, "x", 1, MSG_NOSIGNAL);
  std::this_thread::sleep_for(50ms);
  ::close(std::exchange(pair.Receiving, -1));
  Sender sender(GetParam());
  sender.Start(res);
  Sender::Progress last;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while ((last = sender.Push(pair.Sending)) == Sender::Progress::Blocked &&
         std::chrono::steady_clock::now() < deadline) {
    pollfd p{pair.Sending, POLLOUT, 0};
    ::poll(&p, 1, 1000);
  }
  EXPECT_EQ(last, Sender::Progress::Failed);
  EXPECT_EQ(sender.Failure().category(), boost::system::system_category());
}

INSTANTIATE_TEST_SUITE_P(FileWrites, Sending,
                         ::testing::Values(FileWrites::Sendfile, FileWrites::Read),
                         [](const auto& info) {
                           return info.param == FileWrites::Sendfile ? "Sendfile" : "Read";
                         });

}  // namespace
}  // namespace velandra::web::testing
