#include "support/netns.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "support/files.h"

namespace velandra::support {
namespace {

TEST(NamedNetns, IsMadeWithLoopbackUpAndGoesAway) {
  if (std::string why = NetnsUnavailable(); !why.empty()) GTEST_SKIP() << why;
  std::string file;
  {
    NamedNetns ns("vlnd-soporte-" + UniqueTag());
    ASSERT_TRUE(ns.Ok());
    file = ns.File();
    EXPECT_TRUE(Exists(file));
    EXPECT_EQ(ns.Index("lo"), "1");
    EXPECT_EQ(ns.Index("no-existe"), "");
    ASSERT_TRUE(ns.Ip("link add vsa0 type veth peer name vsb0"));
    EXPECT_NE(ns.Index("vsa0"), "");
    Outcome o = ns.Run({"cat", "/sys/class/net/lo/operstate"});
    EXPECT_EQ(o.Out, "unknown\n") << "loopback is up";
    // Only the namespace's own links show inside it.
    EXPECT_EQ(ns.Run({"ls", "/sys/class/net"}).Out, "lo\nvsa0\nvsb0\n");
  }
  EXPECT_FALSE(Exists(file));
}

TEST(FreshNetns, TheThreadSeesOnlyItsOwnLinksUntilTheEnd) {
  if (std::string why = NetnsUnavailable(); !why.empty()) GTEST_SKIP() << why;
  std::thread([] {
    FreshNetns here;
    ASSERT_EQ(here.Failure(), "");
    if (here.SysfsNet().empty()) GTEST_SKIP() << here.SysfsFailure();
    EXPECT_EQ(Names(here.SysfsNet()), (std::vector<std::string>{"lo"}));
    ASSERT_TRUE(Ip("link add vsc0 type veth peer name vsd0"));
    EXPECT_EQ(Names(here.SysfsNet()), (std::vector<std::string>{"lo", "vsc0", "vsd0"}));
  }).join();
  // The host never saw them.
  EXPECT_FALSE(Exists("/sys/class/net/vsc0"));
}

}  // namespace
}  // namespace velandra::support
