// Round trips over loopback on one keep-alive connection: an image, a
// revalidated image and the index page of a directory of 30 interfaces.
#include <stdlib.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/context.h"
#include "http_client.h"
#include "web/server.h"

namespace velandra::web {
namespace {

using testing::Client;
using testing::RequestText;

// One server for the whole run, over a directory like a busy router's.
class BenchServer {
 public:
  BenchServer() {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "velandra-web-bench-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    const std::string image(60 * 1024, 'x');
    for (int i = 0; i < 30; ++i) {
      for (const char* view : {"dia", "mes", "anual"}) {
        std::ofstream(dir_ + "/eth" + std::to_string(i) + "-" + view + ".png") << image;
      }
    }
    auto listener = Listener::Listen("127.0.0.1:0");
    port_ = listener->Port();
    site_ = Site{dir_, std::chrono::minutes(5), nullptr};
    ctx_ = base::Context::WithCancel(nullptr);
    thread_ = std::jthread([this, l = std::move(*listener)]() mutable {
      (void)ServeListener(site_, ctx_, std::move(l));
    });
  }
  ~BenchServer() {
    ctx_->Cancel();
    thread_.join();
    std::filesystem::remove_all(dir_);
  }
  uint16_t Port() const { return port_; }

 private:
  std::string dir_;
  uint16_t port_ = 0;
  Site site_;
  base::ContextPtr ctx_;
  std::jthread thread_;
};

BenchServer& benchServer() {
  static BenchServer server;
  return server;
}

void roundTrips(benchmark::State& state, const std::string& request) {
  Client client(benchServer().Port());
  for (auto _ : state) {
    auto reply = client.Request(request);
    if (!reply || reply->Status >= 400) {
      state.SkipWithError("request failed");
      break;
    }
    benchmark::DoNotOptimize(reply->Body.data());
  }
}

void BM_Image(benchmark::State& state) {
  roundTrips(state, RequestText("GET", "/eth7-dia.png", "", false));
}
BENCHMARK(BM_Image);

void BM_ImageNotModified(benchmark::State& state) {
  roundTrips(state, RequestText("GET", "/eth7-dia.png",
                                "If-Modified-Since: Fri, 31 Dec 9999 23:59:59 GMT\r\n", false));
}
BENCHMARK(BM_ImageNotModified);

void BM_IndexPage(benchmark::State& state) {
  roundTrips(state, RequestText("GET", "/", "", false));
}
BENCHMARK(BM_IndexPage);

}  // namespace
}  // namespace velandra::web
