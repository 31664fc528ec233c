// The index page is kept made while its directory is unchanged: the kept page
// must never hide a change, however soon after it the change comes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "fixture.h"
#include "web/dir_state.h"

namespace velandra::web::testing {
namespace {

using namespace std::chrono_literals;

class KeptIndex : public ServedDir {
 protected:
  // Until the directory's last change is old enough for its key to be trusted.
  void AwaitSettled() {
    for (int i = 0; i < 100 && !ListingKey(dir_); ++i) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(ListingKey(dir_).has_value());
  }
};

TEST_F(KeptIndex, EveryChangeOfTheDirectoryShowsOnTheNextPage) {
  Image("eth0-dia.png");
  Start();
  AwaitSettled();
  auto first = Get("/");
  ASSERT_TRUE(first.has_value());
  EXPECT_NE(first->Body.find("eth0-dia.png"), std::string::npos);
  // Asked again at once: the same page, kept or not.
  EXPECT_EQ(Get("/")->Body, first->Body);

  // Right after the page was kept: a new image, a removed one, a new directory in its place.
  Image("eth1-mes.png");
  auto added = Get("/");
  ASSERT_TRUE(added.has_value());
  EXPECT_NE(added->Body.find("eth1-mes.png"), std::string::npos);

  AwaitSettled();
  ASSERT_TRUE(Get("/").has_value());
  std::filesystem::remove(dir_ + "/eth0-dia.png");
  auto removed = Get("/");
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(removed->Body.find("eth0-dia.png"), std::string::npos);

  AwaitSettled();
  ASSERT_TRUE(Get("/").has_value());
  const std::string other = root_ + "/otra";
  std::filesystem::create_directory(other);
  WriteFile(other + "/wlan0-anual.png", "x");
  std::filesystem::rename(dir_, root_ + "/vieja");
  std::filesystem::rename(other, dir_);
  auto replaced = Get("/");
  ASSERT_TRUE(replaced.has_value());
  EXPECT_NE(replaced->Body.find("wlan0-anual.png"), std::string::npos);
  EXPECT_EQ(replaced->Body.find("eth1-mes.png"), std::string::npos);
}

TEST(ListingKey, IsNotTrustedForADirectoryJustChangedOrMissing) {
  support::TempDir tmp;
  support::WriteFile(tmp.Path() + "/a-dia.png", "x");
  EXPECT_FALSE(ListingKey(tmp.Path()).has_value());
  EXPECT_FALSE(ListingKey(tmp.Path() + "/nada").has_value());
  EXPECT_FALSE(ListingKey(tmp.Path() + "/a-dia.png").has_value());
}

}  // namespace
}  // namespace velandra::web::testing
