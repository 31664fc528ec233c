// What the package tests share: running a shell command, a scratch directory,
// and the built package unpacked into a temporary root.
//
//   TEST_F(PackageTest, Something) {   // skipped when there is no package
//     Ran r = Shell("dpkg-deb -f " + Deb() + " Depends");
//     std::string velandra = Root() + "/usr/bin/velandra";
//   }
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace velandra::package {

struct Ran {
  int status = -1;  // the exit status, or -1 when the command did not exit normally
  std::string out;
  std::string err;
};

// Runs `command` with /bin/sh and returns its status and both outputs.
Ran Shell(const std::string& command);

// `text` in single quotes for the shell.
std::string Quote(const std::string& text);

// True when `program` is on the PATH.
bool Have(const std::string& program);

// The lines of `text`, without their line feeds.
std::vector<std::string> Lines(const std::string& text);

std::string ReadFile(const std::string& path);

// A program started in the background with its standard error in a file.
// The destructor kills and reaps it if it is still running.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::string& errPath);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool Started() const { return pid_ > 0; }
  void Signal(int sig);
  // The exit status once it has ended, waiting up to `limit`; -1 when it is
  // still running then or was ended by a signal.
  int Wait(std::chrono::milliseconds limit);

 private:
  bool running();
  int pid_ = -1;
  int status_ = 0;
  bool reaped_ = false;
};

// A fresh directory under the temporary directory, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// The package that the build step made, unpacked with dpkg-deb -x and its
// control files with dpkg-deb -e. Without a package the test is skipped.
class PackageTest : public testing::Test {
 protected:
  void SetUp() override;
  const std::string& Deb() const { return deb_; }
  // The unpacked file system: Root() + "/usr/bin/velandra".
  std::string Root() const { return dir_.Path() + "/root"; }
  // The maintainer scripts and control file: Control() + "/postinst".
  std::string Control() const { return dir_.Path() + "/control"; }

 private:
  TempDir dir_;
  std::string deb_;
};

}  // namespace velandra::package
