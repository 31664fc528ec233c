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
  int fd() const { return fd_; }

 private:
  int fd_;
};

struct FileRange {
  uint64_t offset = 0;
  uint64_t length = 0;
};

class Content {
 public:
  void append(std::string text) {
    size_ += text.size();
    pieces_.emplace_back(std::move(text));
  }
  void appendFile(std::shared_ptr<const OpenFile> file, FileRange range);
  void clear();

  uint64_t size() const { return size_; }
  const std::shared_ptr<const OpenFile>& file() const { return file_; }
  const std::vector<std::variant<std::string, FileRange>>& pieces() const { return pieces_; }

 private:
  std::shared_ptr<const OpenFile> file_;
  std::vector<std::variant<std::string, FileRange>> pieces_;
  uint64_t size_ = 0;
};

// Beast body of a Content; writing only.
struct ContentBody {
  using value_type = Content;

  static uint64_t size(const value_type& body) { return body.size(); }

  class writer {
   public:
    using const_buffers_type = boost::asio::const_buffer;

    template <bool isRequest, class Fields>
    writer(const boost::beast::http::header<isRequest, Fields>&, const value_type& body)
        : body_(body) {}

    void init(boost::beast::error_code& ec) { ec = {}; }
    boost::optional<std::pair<const_buffers_type, bool>> get(boost::beast::error_code& ec);

   private:
    const value_type& body_;
    size_t piece_ = 0;
    uint64_t sent_in_piece_ = 0;
    std::unique_ptr<char[]> chunk_;
  };
};

}  // namespace velandra::web
