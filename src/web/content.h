// A response body made of texts and byte ranges of one open file, held
// without the file's bytes in memory; Sender writes it out.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velandra::web {

// An open file descriptor, closed when the last answer using it is done.
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int Fd() const { return fd_; }

 private:
  int fd_;
};

struct FileRange {
  uint64_t Offset = 0;
  uint64_t Length = 0;
};

// A text that answers share with each other, such as a document kept made.
using SharedText = std::shared_ptr<const std::string>;

class Content {
 public:
  using Piece = std::variant<std::string, SharedText, FileRange>;

  void Append(std::string text) {
    size_ += text.size();
    pieces_.emplace_back(std::move(text));
  }
  // `text` is never null.
  void AppendShared(SharedText text) {
    size_ += text->size();
    pieces_.emplace_back(std::move(text));
  }
  void AppendFile(std::shared_ptr<const OpenFile> file, FileRange range);
  void Clear();

  uint64_t Size() const { return size_; }
  const std::shared_ptr<const OpenFile>& File() const { return file_; }
  const std::vector<Piece>& Pieces() const { return pieces_; }

  // The text of a piece that is text; empty for a file range.
  static std::string_view TextOf(const Piece& piece);

 private:
  std::shared_ptr<const OpenFile> file_;
  std::vector<Piece> pieces_;
  uint64_t size_ = 0;
};

// The Beast body type of an answer: the server writes it with Sender, so
// Beast only holds it. Its member names are the ones Beast's Body asks for.
// NOLINTBEGIN(readability-identifier-naming)
struct ContentBody {
  using value_type = Content;
  static uint64_t size(const value_type& body) { return body.Size(); }
};
// NOLINTEND(readability-identifier-naming)

}  // namespace velandra::web
