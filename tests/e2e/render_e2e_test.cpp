// The real binary drawing, serving and stopping: images that are always whole
// PNG files, an index over HTTP, a last pass on SIGTERM, and a web server that
// cannot listen ending the run.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/net.h"
#include "support/png.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace velandra::e2e {
namespace {

using support::FreePort;
using support::Images;
using support::IsCompletePNG;
using support::LoopbackListener;
using support::Process;
using support::ReadFile;
using support::TempDir;

using namespace std::chrono_literals;

struct Response {
  int Status = 0;
  std::string Body;
};

// One HTTP/1.0 GET to 127.0.0.1; status 0 when no answer came.
Response get(uint16_t port, const std::string& path) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval limit{.tv_sec = 5, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string raw;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    std::string request = "GET " + path + " HTTP/1.0\r\nHost: prueba\r\n\r\n";
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buf[16384];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) raw.append(buf, n);
  }
  ::close(fd);
  Response r;
  size_t head = raw.find("\r\n\r\n");
  if (!raw.starts_with("HTTP/1.") || head == std::string::npos || raw.size() < 12) return r;
  r.Status = std::atoi(raw.substr(9, 3).c_str());
  r.Body = raw.substr(head + 4);
  return r;
}

bool hasDayImage(const std::string& dir) {
  for (const std::string& name : Images(dir)) {
    if (name.ends_with("-dia.png")) return true;
  }
  return false;
}

struct Dirs {
  TempDir Scratch;
  std::string Out = Scratch.File("salida");
  std::string State = Scratch.File("estado");
  std::string Err = Scratch.File("stderr.log");
};

std::vector<std::string> args(const Dirs& d, uint16_t port) {
  return {"-o", d.Out,      "-state", d.State, "-t", "2s", "-i", "1s", "-s", std::to_string(port),
          "-b", "127.0.0.1"};
}

TEST(RenderE2E, ServesWholeImagesAndDrawsOnceMoreOnSIGTERM) {
  Dirs d;
  uint16_t port = FreePort();
  ASSERT_NE(port, 0);
  Process proc({.Args = args(d, port), .ErrFile = d.Err});
  ASSERT_TRUE(proc.Started());
  ASSERT_TRUE(proc.WaitForErr("velandra iniciado")) << proc.Err();
  ASSERT_TRUE(proc.WaitForErr("msg=\"gráficas iniciales generadas\"")) << proc.Err();
  ASSERT_TRUE(hasDayImage(d.Out)) << proc.Err();
  bool served = false;
  for (int i = 0; i < 100 && !(served = get(port, "/").Status == 200); ++i) {
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(served) << proc.Err();

  // Several rounds, so that some fetches meet the render loop replacing files.
  std::set<std::string> images = Images(d.Out);
  ASSERT_FALSE(images.empty());
  for (int round = 0; round < 4; ++round) {
    Response index = get(port, "/");
    ASSERT_EQ(index.Status, 200);
    for (const std::string& name : images) {
      EXPECT_NE(index.Body.find(name), std::string::npos) << name;
      Response img = get(port, "/" + name);
      EXPECT_EQ(img.Status, 200) << name;
      EXPECT_TRUE(IsCompletePNG(img.Body)) << name << " en la ronda " << round;
      EXPECT_TRUE(IsCompletePNG(ReadFile(d.Out + "/" + name))) << name;
    }
    std::this_thread::sleep_for(700ms);
  }

  proc.Signal(SIGTERM);
  std::optional<int> status = proc.ExitStatus(40s);
  std::string log = proc.Err();
  EXPECT_EQ(status, 0) << log;
  size_t last = log.find("level=INFO msg=\"deteniendo: último renderizado\"");
  size_t stopped = log.find("msg=\"velandra detenido\"");
  ASSERT_NE(last, std::string::npos) << log;
  ASSERT_NE(stopped, std::string::npos) << log;
  EXPECT_LT(last, stopped) << log;
  for (const char* bad : {"renderizado con errores", "fallo al generar gráfica",
                          "último renderizado incompleto", "renderizado inicial con errores"}) {
    EXPECT_EQ(log.find(bad), std::string::npos) << bad << "\n" << log;
  }
  // The last pass leaves only whole images behind, and no temporary file.
  for (const std::string& name : Images(d.Out)) {
    EXPECT_TRUE(IsCompletePNG(ReadFile(d.Out + "/" + name))) << name;
  }
  for (const auto& e : std::filesystem::directory_iterator(d.Out)) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".velandra-tmp-")) << e.path();
  }
}

TEST(RenderE2E, PortInUseEndsTheRunWithStatusOne) {
  Dirs d;
  LoopbackListener taken;
  ASSERT_NE(taken.Port(), 0);
  Process proc({.Args = args(d, taken.Port()), .ErrFile = d.Err});
  ASSERT_TRUE(proc.Started());
  ASSERT_TRUE(proc.WaitForErr("velandra iniciado")) << proc.Err();

  std::optional<int> status = proc.ExitStatus(40s);
  std::string log = proc.Err();
  EXPECT_EQ(status, 1) << log;
  std::string cause = "servidor HTTP en 127.0.0.1:" + std::to_string(taken.Port()) + ": ";
  EXPECT_NE(log.find(cause), std::string::npos) << log;
  EXPECT_NE(log.find("level=ERROR msg=\"velandra terminó con error\""), std::string::npos) << log;
  EXPECT_EQ(log.find("deteniendo: último renderizado"), std::string::npos) << log;
}

}  // namespace
}  // namespace velandra::e2e
