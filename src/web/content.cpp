#include "web/content.h"

#include <unistd.h>

namespace velandra::web {

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

void Content::AppendFile(std::shared_ptr<const OpenFile> file, FileRange range) {
  file_ = std::move(file);
  size_ += range.Length;
  pieces_.emplace_back(range);
}

void Content::Clear() {
  file_.reset();
  pieces_.clear();
  size_ = 0;
}

std::string_view Content::TextOf(const Piece& piece) {
  if (const auto* text = std::get_if<std::string>(&piece)) return *text;
  if (const auto* shared = std::get_if<SharedText>(&piece)) return **shared;
  return {};
}

}  // namespace velandra::web
