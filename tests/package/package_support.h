// What the package tests share: a shell command run to its end, and the built
// package unpacked into a temporary root.
//
//   TEST_F(PackageTest, Something) {   // skipped when there is no package
//     support::Outcome r = Sh("dpkg-deb -f " + Quote(Deb()) + " Depends");
//     std::string velandra = Root() + "/usr/bin/velandra";
//   }
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "support/process.h"
#include "support/temp_dir.h"

namespace velandra::package {

// Runs `command` with /bin/sh to its end: status, output and error.
support::Outcome Sh(const std::string& command);

// `text` in single quotes for the shell.
std::string Quote(const std::string& text);

// What `command` prints, without its last line feed.
std::string Output(const std::string& command);

// The package that the build step made, unpacked with dpkg-deb -x and its
// control files with dpkg-deb -e. Without a package the test is skipped.
class PackageTest : public testing::Test {
 protected:
  void SetUp() override;
  const std::string& Deb() const { return deb_; }
  // The unpacked file system: Root() + "/usr/bin/velandra".
  std::string Root() const { return dir_.File("root"); }
  // The maintainer scripts and control file: Control() + "/postinst".
  std::string Control() const { return dir_.File("control"); }
  // The unpacked service recording into `run` ("graficas", "historial") at
  // one-second periods, its web view on loopback's `port`.
  support::Launch Recording(const support::TempDir& run, uint16_t port) const;
  // The unpacked report's OpenMetrics over the history of a Recording in
  // `run`, once it holds a sample of loopback; nothing after 30 s.
  std::optional<std::string> ReportOnceRecorded(const support::TempDir& run) const;

 private:
  support::TempDir dir_;
  std::string deb_;
};

}  // namespace velandra::package
