// /metrics as the server answers it: the figures of the site's source at each
// request with the connection table's own counts, HEAD with its header
// fields alone, and a 500 where no source is given.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "fixture.h"
#include "web/metrics_text.h"

namespace velandra::web::testing {
namespace {

class MetricsRoute : public ServedDir {
 protected:
  void SetUp() override {
    ServedDir::SetUp();
    metrics_ = [this] {
      ServiceFigures f;
      f.Version = "9.9.9";
      f.Steps = ++calls_;
      f.Devices = {{"ve\"th\\0\n", 10, 20}};
      return f;
    };
  }
  std::atomic<uint64_t> calls_{0};
};

TEST_F(MetricsRoute, GetGivesTheSourcesFiguresAsOfTheRequestWithTheOpenConnections) {
  Start();
  auto first = Get("/metrics");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Status, 200u);
  EXPECT_EQ(first->Header("Content-Type"), kMetricsContentType);
  EXPECT_EQ(first->Header("Cache-Control"), "no-store");
  EXPECT_EQ(first->Header("X-Content-Type-Options"), "nosniff");
  EXPECT_NE(first->Body.find("\nvelandra_steps_total 1\n"), std::string::npos) << first->Body;
  EXPECT_NE(first->Body.find("velandra_validated_bytes_total{device=\"ve\\\"th\\\\0\\n\","
                             "direction=\"tx\"} 20\n"),
            std::string::npos)
      << first->Body;
  EXPECT_NE(first->Body.find("\nvelandra_http_connections_open 1\n"), std::string::npos)
      << "the request's own connection\n"
      << first->Body;
  // Each request reads the figures afresh.
  auto second = Get("/metrics");
  ASSERT_TRUE(second);
  EXPECT_NE(second->Body.find("\nvelandra_steps_total 2\n"), std::string::npos) << second->Body;
}

TEST_F(MetricsRoute, HeadGivesTheHeaderFieldsOfItsGetAlone) {
  Start();
  auto get = Get("/metrics");
  auto head = Head("/metrics");
  ASSERT_TRUE(get && head);
  EXPECT_EQ(head->Status, 200u);
  EXPECT_EQ(head->Header("Content-Type"), get->Header("Content-Type"));
  // Only the step count moved between the two, by one digit's worth at most.
  EXPECT_EQ(head->Header("Content-Length"), std::to_string(get->Body.size()));
  EXPECT_EQ(head->Body, "");
}

TEST_F(MetricsRoute, WithoutASourceOfFiguresItIsAnError) {
  metrics_ = nullptr;
  Start();
  auto r = Get("/metrics");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Status, 500u);
  EXPECT_EQ(r->Body, "métricas no disponibles\n");
}

}  // namespace
}  // namespace velandra::web::testing
