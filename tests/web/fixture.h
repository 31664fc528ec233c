// A served directory: a unique temporary directory and a server on an
// ephemeral loopback port, stopped and removed at the end of each test.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/logger.h"
#include "http_client.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "web/limits.h"
#include "web/server.h"

namespace velandra::web::testing {

using support::WriteFile;

// A PNG-like content of `n` bytes whose every range is distinct.
inline std::string ImageBytes(size_t n, char seed = 0) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>((i * 7 + static_cast<size_t>(seed)) % 251);
  return s;
}

class ServedDir : public ::testing::Test {
 public:
  void SetUp() override {
    // As velandra's main does: sendfile(2) to a client that has gone raises
    // SIGPIPE, and the server runs in this process.
    std::signal(SIGPIPE, SIG_IGN);
    dir_ = root_ + "/graficas";
    std::filesystem::create_directory(dir_);
  }

  void TearDown() override { Stop(); }

  // Starts serving `dir_` (or `dir`) on `listen_`, by default 127.0.0.1 with
  // an ephemeral port.
  void Start(base::Duration refresh = std::chrono::minutes(5), std::optional<std::string> dir = {},
             std::optional<Limits> limits = {}) {
    auto listener = Listener::Listen(listen_);
    ASSERT_TRUE(listener.has_value()) << listener.error().Message();
    port_ = listener->Port();
    address_ = listener->Address();
    sink_ = std::make_shared<base::MemorySink>();
    site_ =
        Site{dir.value_or(dir_), refresh, std::make_shared<base::Logger>(sink_), clock_, figures_};
    site_.Metrics = metrics_;
    ctx_ = base::Context::WithCancel(nullptr);
    serving_ = std::jthread([this, limits, l = std::move(*listener)]() mutable {
      result_ = ServeListener(site_, ctx_, std::move(l), limits.value_or(Limits{}));
    });
  }

  // Cancels and waits for ServeListener to return; true when it returned success.
  bool Stop() {
    if (!serving_.joinable()) return result_.has_value();
    ctx_->Cancel();
    serving_.join();
    return result_.has_value();
  }

  std::optional<Reply> Get(std::string_view target, std::string_view extra = "") {
    Client c(port_);
    return c.Request(RequestText("GET", target, extra));
  }
  std::optional<Reply> Head(std::string_view target, std::string_view extra = "") {
    Client c(port_);
    return c.Request(RequestText("HEAD", target, extra), /*head=*/true);
  }

  std::string Image(std::string_view name, size_t size = 3000, char seed = 0) {
    const std::string content = ImageBytes(size, seed);
    WriteFile(dir_ + "/" + std::string(name), content);
    return content;
  }

  uint16_t Port() const { return port_; }

 protected:
  support::TempDir tmp_;
  std::string root_ = tmp_.Path();
  std::string dir_;
  std::string listen_ = "127.0.0.1:0";
  uint16_t port_ = 0;
  std::string address_;
  std::shared_ptr<base::MemorySink> sink_;
  // The clock the server answers by; the host's when null.
  base::Clock* clock_ = nullptr;
  // The figures the page shows; none when null.
  const FiguresBoard* figures_ = nullptr;
  // The service's figures that /metrics shows; none by default.
  MetricsSource metrics_;
  Site site_;
  base::ContextPtr ctx_;
  base::Status result_;
  std::jthread serving_;
};

}  // namespace velandra::web::testing
