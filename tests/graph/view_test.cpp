#include "graph/view.h"

#include <gtest/gtest.h>

namespace velandra::graph {
namespace {

using traffic::Views;

TEST(ImageFileNameTest, FileBaseDashSuffixPng) {
  struct Case {
    const char* base;
    const char* want[3];
  };
  const Case cases[] = {
      {"eth0", {"eth0-dia.png", "eth0-mes.png", "eth0-anual.png"}},
      {"a_x2Fb", {"a_x2Fb-dia.png", "a_x2Fb-mes.png", "a_x2Fb-anual.png"}},
      {"br-lan.10", {"br-lan.10-dia.png", "br-lan.10-mes.png", "br-lan.10-anual.png"}},
  };
  for (const Case& c : cases) {
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(ImageFileName(c.base, Views()[i]), c.want[i]);
    }
  }
}

}  // namespace
}  // namespace velandra::graph
