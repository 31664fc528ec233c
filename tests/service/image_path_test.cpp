#include "service/image_path.h"

#include <gtest/gtest.h>

#include <string>

namespace velandra::service {
namespace {

struct PathCase {
  std::string base;
  bool ok;
};

class ImagePathTest : public testing::TestWithParam<PathCase> {};

// File bases come from the database: only the ones the store can make may
// become a path, and every path stays directly inside the output directory.
TEST_P(ImagePathTest, StaysInsideTheOutputDirectory) {
  const traffic::View& day = traffic::Views()[0];
  auto path = imagePath("/srv/graficas", GetParam().base, day);
  ASSERT_EQ(path.has_value(), GetParam().ok);
  if (path) {
    EXPECT_EQ(*path, "/srv/graficas/" + GetParam().base + "-dia.png");
  } else {
    EXPECT_EQ(path.error().message(), "nombre de archivo no válido");
  }
}

INSTANTIATE_TEST_SUITE_P(Bases, ImagePathTest,
                         testing::Values(PathCase{"eth0", true}, PathCase{"a_x2Fb~2", true},
                                         PathCase{"..", true}, PathCase{"", false},
                                         PathCase{"../victima", false}, PathCase{"a/b", false},
                                         PathCase{std::string("a\0b", 3), false}));

}  // namespace
}  // namespace velandra::service
