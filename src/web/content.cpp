#include "web/content.h"

#include <boost/beast/http/error.hpp>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace velandra::web {
namespace {

constexpr size_t kChunkSize = 64 * 1024;

}  // namespace

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

void Content::appendFile(std::shared_ptr<const OpenFile> file, FileRange range) {
  file_ = std::move(file);
  size_ += range.length;
  pieces_.emplace_back(range);
}

void Content::clear() {
  file_.reset();
  pieces_.clear();
  size_ = 0;
}

boost::optional<std::pair<ContentBody::writer::const_buffers_type, bool>> ContentBody::writer::get(
    boost::beast::error_code& ec) {
  ec = {};
  const auto& pieces = body_.pieces();
  while (piece_ < pieces.size()) {
    const bool last = piece_ + 1 == pieces.size();
    if (const auto* text = std::get_if<std::string>(&pieces[piece_])) {
      ++piece_;
      if (text->empty()) continue;
      return std::pair{boost::asio::const_buffer(text->data(), text->size()), !last};
    }
    const FileRange& range = std::get<FileRange>(pieces[piece_]);
    if (sent_in_piece_ == range.length) {
      ++piece_;
      sent_in_piece_ = 0;
      continue;
    }
    // pread fills what it returns; zeroing the chunk first would be wasted work.
    if (!chunk_) chunk_ = std::make_unique_for_overwrite<char[]>(kChunkSize);
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(kChunkSize, range.length - sent_in_piece_));
    ssize_t got;
    do {
      got = ::pread(body_.file()->fd(), chunk_.get(), want,
                    static_cast<off_t>(range.offset + sent_in_piece_));
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
      // A file cut short under us cannot keep the promised length: end the connection.
      ec = got < 0 ? boost::beast::error_code(errno, boost::system::system_category())
                   : boost::beast::error_code(boost::beast::http::error::partial_message);
      return boost::none;
    }
    sent_in_piece_ += static_cast<uint64_t>(got);
    const bool more = !last || sent_in_piece_ < range.length;
    return std::pair{boost::asio::const_buffer(chunk_.get(), static_cast<size_t>(got)), more};
  }
  return boost::none;
}

}  // namespace velandra::web
