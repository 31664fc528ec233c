// A response body made of texts and byte ranges of one open file, written
// without holding the file in memory; the Beast body type that sends it.
#pragma once

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>

#include <cstdint>
#include <memory>
#include <string>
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

class Content {
 public:
  void Append(std::string text) {
    size_ += text.size();
    pieces_.emplace_back(std::move(text));
  }
  void AppendFile(std::shared_ptr<const OpenFile> file, FileRange range);
  void Clear();

  uint64_t Size() const { return size_; }
  const std::shared_ptr<const OpenFile>& File() const { return file_; }
  const std::vector<std::variant<std::string, FileRange>>& Pieces() const { return pieces_; }

 private:
  std::shared_ptr<const OpenFile> file_;
  std::vector<std::variant<std::string, FileRange>> pieces_;
  uint64_t size_ = 0;
};

// Beast body of a Content; writing only. Its member names are the ones Beast's
// Body and BodyWriter requirements ask for.
// NOLINTBEGIN(readability-identifier-naming)
struct ContentBody {
  using value_type = Content;

  static uint64_t size(const value_type& body) { return body.Size(); }

  class writer {
   public:
    using const_buffers_type = boost::asio::const_buffer;

    template <bool IsRequest, class Fields>
    writer(const boost::beast::http::header<IsRequest, Fields>&, const value_type& body)
        : body_(body) {}

    void init(boost::beast::error_code& ec) { ec = {}; }
    boost::optional<std::pair<const_buffers_type, bool>> get(boost::beast::error_code& ec);

   private:
    const value_type& body_;
    size_t piece_ = 0;
    uint64_t sentInPiece_ = 0;
    std::unique_ptr<char[]> chunk_;
  };
};
// NOLINTEND(readability-identifier-naming)

}  // namespace velandra::web
