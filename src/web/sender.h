// Writes one answer to a non-blocking socket: its header, then the pieces of
// its content in order. Texts that follow each other leave in one write;
// file ranges go by sendfile(2), or are read with pread(2) and written where
// sendfile cannot read the file. Partial writes, EINTR and a file cut short
// under the answer are handled here, and nowhere else.
//
//   sender.Start(res);
//   while (sender.Push(fd) == Sender::Progress::Blocked) wait until fd is writable;
#pragma once

#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "web/content.h"
#include "web/response.h"

namespace velandra::web {

// How file ranges leave: straight from the file, or through a buffer. The
// second is what the first falls back to on a file that sendfile cannot read.
enum class FileWrites { Sendfile, Read };

class Sender {
 public:
  enum class Progress {
    // Everything has gone.
    Done,
    // The socket takes no more now; Push again once it is writable.
    Blocked,
    // The answer cannot go on (Failure says why); the connection must end,
    // as the client was promised a length that will not come.
    Failed,
  };

  explicit Sender(FileWrites files = FileWrites::Sendfile) : files_(files) {}

  // Begins writing `res`: its status line and fields as they stand now, then
  // its content, which must stay as it is until Push gives Done or Failed.
  void Start(const Response& res);
  // The bytes of the answer started: its header and content.
  uint64_t Size() const { return head_.size() + (body_ ? body_->Size() : 0); }
  // Writes as much as `socket` takes without waiting.
  Progress Push(int socket);
  // Why Push failed: the system's error, or partial_message for a file cut short.
  boost::system::error_code Failure() const { return failure_; }
  // Lets go of the content and the buffer between answers.
  void Reset();

 private:
  // The position is a piece and the bytes of it sent; piece 0 is the header,
  // piece i + 1 the content's piece i.
  size_t pieceCount() const;
  bool isText(size_t piece) const;
  std::string_view textOf(size_t piece) const;
  const FileRange& rangeOf(size_t piece) const;
  // Whether anything follows the position (piece, sent).
  bool moreAfter(size_t piece, uint64_t sent) const;
  Progress pushTexts(int socket);
  Progress pushFile(int socket);
  Progress pushRead(int socket);
  Progress fail(boost::system::error_code ec);

  FileWrites files_;
  FileWrites current_ = FileWrites::Sendfile;
  std::string head_;
  const Content* body_ = nullptr;
  size_t piece_ = 0;
  uint64_t sent_ = 0;
  // The part of a file range read but not yet sent, when the range goes by Read.
  std::unique_ptr<char[]> chunk_;
  size_t chunkLength_ = 0;
  size_t chunkSent_ = 0;
  boost::system::error_code failure_;
};

// The header of `res` as it goes on the wire, appended to `out`: the status
// line, the fields in their order, the empty line.
void AppendHeader(const Response& res, std::string& out);

}  // namespace velandra::web
