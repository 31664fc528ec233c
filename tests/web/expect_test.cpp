// Requests that carry Expect: answered at once, without waiting for a body
// that the client holds back until it hears from the server.
#include <gtest/gtest.h>

#include <string>

#include "fixture.h"
#include "support/process.h"

namespace velandra::web::testing {
namespace {

class Expecting : public ServedDir {};

struct ExpectCase {
  std::string Name;
  std::string Request;
  unsigned Status;
  std::string Body;
  // Whether the connection ends after the answer.
  bool Closes;
};

TEST_F(Expecting, AnExpectationIsAnsweredAtOnceByTheMethodsRefusalOr417) {
  Image("eth0-dia.png");
  const std::string headers = "Host: 127.0.0.1\r\n";
  const ExpectCase cases[] = {
      // The body is never sent: an answer that waited for it would never come.
      {"refused method",
       "POST / HTTP/1.1\r\n" + headers + "Expect: 100-continue\r\nContent-Length: 100000\r\n\r\n",
       405, "método no permitido\n", true},
      {"refused method, any case",
       "PUT /eth0-dia.png HTTP/1.1\r\n" + headers +
           "Expect: 100-Continue\r\nContent-Length: 5\r\n\r\n",
       405, "método no permitido\n", true},
      {"allowed method with a body",
       "GET / HTTP/1.1\r\n" + headers + "Expect: 100-continue\r\nContent-Length: 100000\r\n\r\n",
       417, "expectativa no admitida\n", true},
      {"chunked body",
       "HEAD / HTTP/1.1\r\n" + headers +
           "Expect: 100-continue\r\nTransfer-Encoding: chunked\r\n\r\n",
       417, "", true},
      {"unknown expectation", "GET / HTTP/1.1\r\n" + headers + "Expect: fly\r\n\r\n", 417,
       "expectativa no admitida\n", true},
      {"one of two unknown", "GET / HTTP/1.1\r\n" + headers + "Expect: 100-continue, fly\r\n\r\n",
       417, "expectativa no admitida\n", true},
      // With nothing held back there is nothing to wait for.
      {"no body", "GET /eth0-dia.png HTTP/1.1\r\n" + headers + "Expect: 100-continue\r\n\r\n", 200,
       ImageBytes(3000), false},
      // HTTP/1.0 knows no expectations: they are ignored, and the body is read.
      {"HTTP/1.0", "POST / HTTP/1.0\r\nExpect: fly\r\nContent-Length: 3\r\n\r\nabc", 405,
       "método no permitido\n", true},
  };
  Start();
  for (const ExpectCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Client client(port_);
    auto r = client.Request(c.Request, c.Request.starts_with("HEAD"));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->Status, c.Status);
    EXPECT_EQ(r->Body, c.Body);
    if (c.Status == 405) {
      EXPECT_EQ(r->Header("Allow"), "GET, HEAD");
    }
    if (c.Closes) {
      EXPECT_TRUE(client.ClosedByServer());
    } else {
      auto next = client.Request(RequestText("GET", "/eth0-dia.png"));
      ASSERT_TRUE(next.has_value());
      EXPECT_EQ(next->Status, 200u);
    }
  }
}

// curl holds a body back behind Expect: 100-continue for as long as it is
// told; a server that answered only after the body would see it sent.
TEST_F(Expecting, CurlHearsTheRefusalBeforeItSendsTheBody) {
  const std::string body = root_ + "/cuerpo";
  WriteFile(body, std::string(1 << 20, 'x'));
  Start();
  const support::Outcome o = support::RunCommand(
      {"curl", "-s", "-o", "/dev/null", "-w", "%{http_code} %{size_upload}", "-X", "POST",
       "--data-binary", "@" + body, "-H", "Expect: 100-continue", "--expect100-timeout", "120",
       "http://127.0.0.1:" + std::to_string(port_) + "/"},
      std::chrono::seconds(180));
  if (o.Status == support::kCannotRun) GTEST_SKIP() << "curl is not installed";
  EXPECT_EQ(o.Status, 0) << o.Err;
  EXPECT_EQ(o.Out, "405 0");
}

}  // namespace
}  // namespace velandra::web::testing
