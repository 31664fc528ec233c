#include "package_support.h"

#include <filesystem>

#include "support/wait.h"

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

support::Launch PackageTest::Recording(const support::TempDir& run, uint16_t port) const {
  return {.Args = {"-o", run.File("graficas"), "-state", run.File("historial"), "-t", "1s", "-i",
                   "1s", "-s", std::to_string(port), "-b", "127.0.0.1"},
          .Program = Root() + "/usr/bin/velandra"};
}

std::optional<std::string> PackageTest::ReportOnceRecorded(const support::TempDir& run) const {
  std::string report;
  bool recorded = support::WaitUntil(
      [&] {
        support::Outcome r = Sh(Quote(Root() + "/usr/bin/velandra-informe") + " -state " +
                                Quote(run.File("historial")) + " -f openmetrics");
        report = r.Out;
        // A sample's line, not the family's HELP, which an empty history writes too.
        return r.Status == 0 && report.find("device=\"lo\"") != std::string::npos &&
               report.find("\nvelandra_history_last_sample_timestamp_seconds ") !=
                   std::string::npos;
      },
      std::chrono::seconds(30), std::chrono::milliseconds(500));
  if (!recorded) return std::nullopt;
  return report;
}

}  // namespace velandra::package
