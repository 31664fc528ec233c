// The names of the interfaces present at the latest successful reading: set
// by the sampling role, read by the rendering and retention roles.
//
//   PresentNames present;
//   present.Set(names);                    // sampling thread
//   std::vector<std::string> now = present.Get();  // any thread, a copy
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace velandra::service {

class PresentNames {
 public:
  // Replaces the whole list.
  void Set(std::vector<std::string> names) {
    std::lock_guard lock(mu_);
    names_ = std::move(names);
  }

  // A copy that the caller owns; empty before the first successful reading.
  std::vector<std::string> Get() const {
    std::lock_guard lock(mu_);
    return names_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> names_;
};

}  // namespace velandra::service
