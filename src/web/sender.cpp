#include "web/sender.h"

#include <boost/beast/http/error.hpp>

#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace velandra::web {
namespace {

constexpr size_t kChunkSize = 64 * 1024;
// Linux moves at most about 2 GiB per sendfile call; larger files take several.
constexpr uint64_t kMaxSendfile = 1 << 30;
// Texts gathered into one write; a multipart answer has at most a few dozen.
constexpr size_t kMostGathered = 64;

constexpr int kFlags = MSG_NOSIGNAL | MSG_DONTWAIT;

boost::system::error_code systemError(int code) { return {code, boost::system::system_category()}; }

}  // namespace

void AppendHeader(const Response& res, std::string& out) {
  const unsigned version = res.version();
  const unsigned status = res.result_int();
  out += "HTTP/";
  out += static_cast<char>('0' + version / 10 % 10);
  out += '.';
  out += static_cast<char>('0' + version % 10);
  out += ' ';
  out += static_cast<char>('0' + status / 100 % 10);
  out += static_cast<char>('0' + status / 10 % 10);
  out += static_cast<char>('0' + status % 10);
  out += ' ';
  const std::string_view reason = res.reason();
  out += reason.empty() ? std::string_view(http::obsolete_reason(res.result())) : reason;
  out += "\r\n";
  for (const auto& field : res) {
    out += field.name_string();
    out += ": ";
    out += field.value();
    out += "\r\n";
  }
  out += "\r\n";
}

void Sender::Start(const Response& res) {
  head_.clear();
  AppendHeader(res, head_);
  body_ = &res.body();
  piece_ = 0;
  sent_ = 0;
  chunkLength_ = 0;
  chunkSent_ = 0;
  current_ = files_;
  failure_ = {};
}

void Sender::Reset() {
  body_ = nullptr;
  chunk_.reset();
  // A large header is rare; its memory is not kept for the next answer.
  if (head_.capacity() > 4096) std::string().swap(head_);
}

size_t Sender::pieceCount() const { return 1 + (body_ ? body_->Pieces().size() : 0); }

bool Sender::isText(size_t piece) const {
  return piece == 0 || !std::holds_alternative<FileRange>(body_->Pieces()[piece - 1]);
}

std::string_view Sender::textOf(size_t piece) const {
  return piece == 0 ? std::string_view(head_) : Content::TextOf(body_->Pieces()[piece - 1]);
}

const FileRange& Sender::rangeOf(size_t piece) const {
  return std::get<FileRange>(body_->Pieces()[piece - 1]);
}

bool Sender::moreAfter(size_t piece, uint64_t sent) const {
  const uint64_t length = isText(piece) ? textOf(piece).size() : rangeOf(piece).Length;
  if (sent < length) return true;
  for (size_t p = piece + 1; p < pieceCount(); ++p) {
    if (isText(p) ? !textOf(p).empty() : rangeOf(p).Length > 0) return true;
  }
  return false;
}

Sender::Progress Sender::fail(boost::system::error_code ec) {
  failure_ = ec;
  return Progress::Failed;
}

Sender::Progress Sender::Push(int socket) {
  while (piece_ < pieceCount()) {
    Progress step;
    if (isText(piece_)) {
      step = pushTexts(socket);
    } else if (sent_ == rangeOf(piece_).Length) {
      ++piece_;
      sent_ = 0;
      continue;
    } else {
      step = current_ == FileWrites::Sendfile ? pushFile(socket) : pushRead(socket);
    }
    if (step != Progress::Done) return step;
  }
  return Progress::Done;
}

// Writes the texts from the position on, up to the next file range, in one
// call; Done means some went, and the caller comes back for the rest.
Sender::Progress Sender::pushTexts(int socket) {
  std::array<iovec, kMostGathered> iov;
  size_t count = 0;
  size_t last = piece_;
  for (size_t p = piece_; p < pieceCount() && isText(p) && count < iov.size(); ++p) {
    std::string_view text = textOf(p);
    if (p == piece_) text.remove_prefix(static_cast<size_t>(sent_));
    last = p;
    if (text.empty()) continue;
    iov[count++] = {const_cast<char*>(text.data()), text.size()};
  }
  if (count == 0) {
    piece_ = last + 1;
    sent_ = 0;
    return Progress::Done;
  }
  msghdr msg{};
  msg.msg_iov = iov.data();
  msg.msg_iovlen = count;
  // MSG_MORE lets the header leave in the same segment as what follows it.
  const int more = moreAfter(last, textOf(last).size()) ? MSG_MORE : 0;
  const ssize_t n = ::sendmsg(socket, &msg, kFlags | more);
  if (n < 0) {
    if (errno == EINTR) return Progress::Done;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Progress::Blocked;
    return fail(systemError(errno));
  }
  // The position moves past what went: whole texts, then part of one.
  auto left = static_cast<uint64_t>(n);
  uint64_t from = sent_;
  for (size_t p = piece_; p <= last; ++p, from = 0) {
    const uint64_t rest = textOf(p).size() - from;
    if (left < rest) {
      piece_ = p;
      sent_ = from + left;
      return Progress::Done;
    }
    left -= rest;
  }
  piece_ = last + 1;
  sent_ = 0;
  return Progress::Done;
}

Sender::Progress Sender::pushFile(int socket) {
  const FileRange& range = rangeOf(piece_);
  auto offset = static_cast<off_t>(range.Offset + sent_);
  const ssize_t n = ::sendfile(socket, body_->File()->Fd(), &offset,
                               std::min<uint64_t>(range.Length - sent_, kMaxSendfile));
  if (n > 0) {
    sent_ += static_cast<uint64_t>(n);
    return Progress::Done;
  }
  if (n == 0) return fail(http::error::partial_message);
  if (errno == EINTR) return Progress::Done;
  if (errno == EAGAIN || errno == EWOULDBLOCK) return Progress::Blocked;
  if (errno == EINVAL || errno == ENOSYS) {
    // A file system that sendfile cannot read from: the rest goes through a buffer.
    current_ = FileWrites::Read;
    return Progress::Done;
  }
  return fail(systemError(errno));
}

Sender::Progress Sender::pushRead(int socket) {
  const FileRange& range = rangeOf(piece_);
  if (chunkSent_ == chunkLength_) {
    // pread fills what it returns; zeroing the chunk first would be wasted work.
    if (!chunk_) chunk_ = std::make_unique_for_overwrite<char[]>(kChunkSize);
    const auto want = static_cast<size_t>(std::min<uint64_t>(kChunkSize, range.Length - sent_));
    const ssize_t got =
        ::pread(body_->File()->Fd(), chunk_.get(), want, static_cast<off_t>(range.Offset + sent_));
    if (got < 0) return errno == EINTR ? Progress::Done : fail(systemError(errno));
    if (got == 0) return fail(http::error::partial_message);
    chunkLength_ = static_cast<size_t>(got);
    chunkSent_ = 0;
  }
  const bool more = moreAfter(piece_, sent_ + (chunkLength_ - chunkSent_));
  const ssize_t n = ::send(socket, chunk_.get() + chunkSent_, chunkLength_ - chunkSent_,
                           kFlags | (more ? MSG_MORE : 0));
  if (n < 0) {
    if (errno == EINTR) return Progress::Done;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Progress::Blocked;
    return fail(systemError(errno));
  }
  chunkSent_ += static_cast<size_t>(n);
  sent_ += static_cast<uint64_t>(n);
  if (chunkSent_ == chunkLength_) chunkSent_ = chunkLength_ = 0;
  return Progress::Done;
}

}  // namespace velandra::web
