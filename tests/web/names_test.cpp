#include "web/names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velandra::web {
namespace {

struct NameCase {
  std::string Path;
  std::optional<std::string> Name;
};

TEST(CleanName, AcceptsOnlyImagesOfTheThreeViews) {
  const NameCase cases[] = {
      {"/eth0-dia.png", "eth0-dia.png"},
      {"/eth0-mes.png", "eth0-mes.png"},
      {"/eth0-anual.png", "eth0-anual.png"},
      {"eth0-dia.png", "eth0-dia.png"},
      {"/a_x2Fb-dia.png", "a_x2Fb-dia.png"},
      {"/x-dia.png-dia.png", "x-dia.png-dia.png"},
      {"/eth0-day.png", "eth0-dia.png"},
      {"/eth0-month.png", "eth0-mes.png"},
      {"/eth0-year.png", "eth0-anual.png"},
      {"/eth0-week.png", std::nullopt},
      {"/eth0-dia.PNG", std::nullopt},
      {"/eth0-dia.png.bak", std::nullopt},
      {"/-dia.png", std::nullopt},
      {"/-day.png", std::nullopt},
      {"/", std::nullopt},
      {"", std::nullopt},
      {"//eth0-dia.png", std::nullopt},
      {"/sub/eth0-dia.png", std::nullopt},
      {"/../eth0-dia.png", std::nullopt},
      {"/..\\eth0-dia.png", std::nullopt},
      {"/a\\b-dia.png", std::nullopt},
      {std::string("/a\0b-dia.png", 12), std::nullopt},
      {"/.eth0-dia.png", std::nullopt},
      {"/.velandra-tmp-1-dia.png", std::nullopt},
      {"/..-dia.png", std::nullopt},
      {"/index.html", std::nullopt},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(CleanName(c.Path), c.Name) << c.Path;
  }
}

}  // namespace
}  // namespace velandra::web
