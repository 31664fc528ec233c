// A scoped temporary directory: made fresh under the system's temporary
// directory, removed with everything in it when the object goes.
//
//   support::TempDir dir;
//   dir.Write("estado/lock", "123\n");      // makes estado/ on the way
//   Open(dir.File("estado/history.sqlite3"));
#pragma once

#include <string>

namespace velandra::support {

class TempDir {
 public:
  // Under `parent` when given, else under the system's temporary directory.
  explicit TempDir(const std::string& parent = "");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  // The path of `rel` inside the directory; nothing is made.
  std::string File(const std::string& rel) const { return path_ + "/" + rel; }
  // Writes `content` to `rel`, making the directories on the way.
  void Write(const std::string& rel, const std::string& content) const;
  // Makes the directory `rel` and its parents; returns its path.
  std::string Mkdir(const std::string& rel) const;

 private:
  std::string path_;
};

}  // namespace velandra::support
