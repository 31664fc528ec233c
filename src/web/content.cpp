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

boost::optional<std::pair<ContentBody::writer::const_buffers_type, bool>> ContentBody::writer::get(
    boost::beast::error_code& ec) {
  ec = {};
  const auto& pieces = body_.Pieces();
  while (piece_ < pieces.size()) {
    const bool last = piece_ + 1 == pieces.size();
    if (const auto* text = std::get_if<std::string>(&pieces[piece_])) {
      ++piece_;
      if (text->empty()) continue;
      return std::pair{boost::asio::const_buffer(text->data(), text->size()), !last};
    }
    const FileRange& range = std::get<FileRange>(pieces[piece_]);
    if (sentInPiece_ == range.Length) {
      ++piece_;
      sentInPiece_ = 0;
      continue;
    }
    // pread fills what it returns; zeroing the chunk first would be wasted work.
    if (!chunk_) chunk_ = std::make_unique_for_overwrite<char[]>(kChunkSize);
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(kChunkSize, range.Length - sentInPiece_));
    ssize_t got;
    do {
      got = ::pread(body_.File()->Fd(), chunk_.get(), want,
                    static_cast<off_t>(range.Offset + sentInPiece_));
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
      // A file cut short under us cannot keep the promised length: end the connection.
      ec = got < 0 ? boost::beast::error_code(errno, boost::system::system_category())
                   : boost::beast::error_code(boost::beast::http::error::partial_message);
      return boost::none;
    }
    sentInPiece_ += static_cast<uint64_t>(got);
    const bool more = !last || sentInPiece_ < range.Length;
    return std::pair{boost::asio::const_buffer(chunk_.get(), static_cast<size_t>(got)), more};
  }
  return boost::none;
}

}  // namespace velandra::web
