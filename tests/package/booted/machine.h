// A Debian 12 system booted for real, with systemd as PID 1, to try the
// package as an administrator would: the image is made once by mmdebstrap
// from the host's apt sources and kept by a key of its recipe, each run boots
// a copy of it with systemd-nspawn on a network of its own (loopback only),
// and commands run inside through nsenter.
//
//   std::string why = CannotBoot();                 // empty when the host can
//   Image image = MakeImage({.Install = {"systemd"}, .Download = {"nginx-light"}}, cacheDir);
//   Machine m(image.Root, cacheDir);
//   ASSERT_TRUE(m.Booted()) << m.Error();
//   support::Outcome r = m.Sh("systemctl is-active nginx");
//   support::Outcome page = m.InNetwork({"curl", "-s", "http://127.0.0.1/"});
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/process.h"

namespace velandra::package {

using namespace std::chrono_literals;

// Why this host cannot boot a test system (not root, no systemd-nspawn or
// mmdebstrap, no apt source of Debian 12), or empty when it can.
std::string CannotBoot();

struct ImageRecipe {
  // Installed in the image.
  std::vector<std::string> Install{};
  // Left in the image's apt cache, with the package lists, so that the
  // machine installs them from the archive with no network.
  std::vector<std::string> Download{};
};

struct Image {
  std::string Root{};  // empty on failure
  std::string Error{};
};

// The image of `recipe` under `cacheDir`, made when no image of the same
// recipe and apt sources is there yet; older ones are removed.
Image MakeImage(const ImageRecipe& recipe, const std::string& cacheDir);

class Machine {
 public:
  // Boots a copy of the image at `image`, made under `runDir`.
  Machine(const std::string& image, const std::string& runDir);
  // Powers the machine off (killing it if it does not stop) and removes the copy.
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  bool Booted() const { return leader_ > 0 && error_.empty(); }
  const std::string& Error() const { return error_; }
  const std::string& Name() const { return name_; }
  // Its file system as the host sees it.
  std::string Root() const { return root_; }

  // Runs `script` with /bin/sh inside the machine, as root, to its end.
  support::Outcome Sh(const std::string& script, std::chrono::milliseconds limit = 300s);
  // Runs a program of the host inside the machine's network only.
  support::Outcome InNetwork(std::vector<std::string> argv, std::chrono::milliseconds limit = 60s);
  // What the machine's console showed so far.
  std::string Console() const;

 private:
  void boot();
  void powerOff();

  std::string name_;
  std::string dir_;
  std::string root_;
  std::string error_;
  std::unique_ptr<support::Process> nspawn_;
  pid_t leader_ = -1;
};

}  // namespace velandra::package
