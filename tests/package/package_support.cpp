#include "package_support.h"

#include <filesystem>

namespace velandra::package {

support::Outcome Sh(const std::string& command) {
  return support::RunCommand({"sh", "-c", command}, std::chrono::minutes(5));
}

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string Output(const std::string& command) {
  std::string out = Sh(command).Out;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

void PackageTest::SetUp() {
  if (!support::HaveCommand("dpkg-deb") || !support::HaveCommand("dpkg-parsechangelog")) {
    GTEST_SKIP() << "dpkg-dev no está instalado";
  }
  std::string changelog = std::string(VELANDRA_SOURCE_DIR) + "/debian/changelog";
  std::string version = Output("dpkg-parsechangelog -S Version -l " + Quote(changelog));
  std::string arch = Output("dpkg-architecture -qDEB_HOST_ARCH");
  deb_ = std::string(VELANDRA_DEB_DIR) + "/velandra_" + version + "_" + arch + ".deb";
  if (!std::filesystem::exists(deb_)) {
    GTEST_SKIP() << "no hay paquete en " << deb_ << " (faltan debhelper o dpkg-buildpackage)";
  }
  support::Outcome x = Sh("dpkg-deb -x " + Quote(deb_) + " " + Quote(Root()) + " && dpkg-deb -e " +
                          Quote(deb_) + " " + Quote(Control()));
  ASSERT_EQ(x.Status, 0) << x.Err;
}

}  // namespace velandra::package
