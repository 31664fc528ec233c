#include "web/connection.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ranges>
#include <variant>

#include "web/http_date.h"

namespace velandra::web {

namespace beast = boost::beast;
namespace net = boost::asio;

namespace {

constexpr size_t kChunkSize = 64 * 1024;
// How often a connection looks whether its last answer has reached the
// client: soon at first, as a client that reads along takes a round trip,
// then seldom, as one that does not may take the whole write limit.
constexpr auto kFirstDeliveryCheck = std::chrono::milliseconds(1);
constexpr auto kLastDeliveryCheck = std::chrono::milliseconds(50);
// Linux moves at most about 2 GiB per sendfile call; larger files take several.
constexpr uint64_t kMaxSendfile = 1 << 30;

beast::error_code systemError(int code) { return {code, boost::system::system_category()}; }

// The file range that is the whole content of `body`, if it is one.
const FileRange* soleFileRange(const Content& body) {
  if (body.Pieces().size() != 1) return nullptr;
  return std::get_if<FileRange>(&body.Pieces().front());
}

bool textsOnly(const Content& body) {
  return std::ranges::all_of(
      body.Pieces(), [](const auto& piece) { return std::holds_alternative<std::string>(piece); });
}

// The header of `res` as it goes on the wire, appended to `out`: the status
// line, the fields in their order, the empty line. Beast's serializer hands it
// over as a score of small pieces, one write each at worst.
void appendHeader(const Response& res, std::string& out) {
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

// The Date field for now. It changes once a second, so each thread keeps the
// last one it made instead of formatting it for every answer.
const std::string& currentHttpDate() {
  thread_local HttpTime madeFor{};
  thread_local std::string text;
  const auto second = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  if (text.empty() || second != madeFor) {
    text = FormatHttpDate(second);
    madeFor = second;
  }
  return text;
}

// Whether the request's Transfer-Encoding, if any, ends in chunked: with any
// other last coding the body's end cannot be found, and whatever follows would
// be read as another request.
bool framingKnown(const http::request_header<>& header) {
  std::string_view last;
  bool any = false;
  for (auto [it, end] = header.equal_range(http::field::transfer_encoding); it != end; ++it) {
    any = true;
    for (std::string_view coding : http::token_list(it->value())) last = coding;
  }
  return !any || beast::iequals(last, "chunked");
}

}  // namespace

Connection::Connection(net::ip::tcp::socket socket, const RequestHandler& handler,
                       const Limits& limits, ConnectionSet& set)
    : stream_(std::move(socket)),
      handler_(handler),
      limits_(limits),
      set_(set),
      delivery_(stream_.get_executor()) {
  stand(Activity::Asking);
}

Connection::~Connection() { set_.Remove(this); }

void Connection::Start() {
  requestStart_ = Clock::now();
  net::post(stream_.get_executor(),
            [self = shared_from_this()] { self->awaitRequest(self->limits_.HeaderRead); });
}

void Connection::stand(Activity doing) {
  const int64_t now =
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
  standing_.store(now << 2 | static_cast<int64_t>(doing), std::memory_order_relaxed);
}

Standing Connection::Now() const {
  const int64_t packed = standing_.load(std::memory_order_relaxed);
  return {static_cast<Activity>(packed & 3), packed >> 2};
}

void Connection::Close() {
  net::post(stream_.get_executor(), [self = shared_from_this()] {
    self->closing_ = true;
    self->close();
  });
}

void Connection::Shutdown() {
  net::post(stream_.get_executor(), [self = shared_from_this()] {
    self->closing_ = true;
    // A request that is under way is finished; a connection waiting for one ends now.
    if (self->phase_ == Phase::Waiting) self->close();
  });
}

// Waits for the first byte of the next request, so that an idle keep-alive
// connection has its own limit and the header limit counts from that byte.
void Connection::awaitRequest(Clock::duration firstByteLimit) {
  phase_ = Phase::Waiting;
  if (closing_) return close();
  if (buffer_.size() > 0) {  // a pipelined request is here already
    stand(Activity::Asking);
    return readHeader();
  }
  if (!firstRequest_) {
    stand(Activity::Idle);
    set_.NoteIdle();
  }
  stream_.expires_after(firstByteLimit);
  stream_.async_read_some(buffer_.prepare(1024),
                          [self = shared_from_this()](beast::error_code ec, size_t n) {
                            if (ec) return self->close();
                            if (!self->firstRequest_) {
                              self->requestStart_ = Clock::now();
                              self->stand(Activity::Asking);
                            }
                            self->buffer_.commit(n);
                            self->readHeader();
                          });
}

void Connection::readHeader() {
  phase_ = Phase::Reading;
  parser_.emplace();
  parser_->header_limit(limits_.HeaderBytes);
  parser_->body_limit(limits_.BodyBytes);
  stream_.expires_at(requestStart_ + limits_.HeaderRead);
  http::async_read_header(
      stream_, buffer_, *parser_,
      [self = shared_from_this()](beast::error_code ec, size_t) { self->onHeader(ec); });
}

void Connection::onHeader(beast::error_code ec) {
  if (ec) return onReadError(ec);
  if (!framingKnown(parser_->get().base())) {
    return replyError(http::status::bad_request, "petición mal formada");
  }
  if (parser_->is_done()) return whenDelivered([this] { answer(); });
  stream_.expires_at(requestStart_ + limits_.RequestRead);
  http::async_read(stream_, buffer_, *parser_,
                   [self = shared_from_this()](beast::error_code ec, size_t) { self->onBody(ec); });
}

void Connection::onBody(beast::error_code ec) {
  if (ec) return onReadError(ec);
  whenDelivered([this] { answer(); });
}

// Nothing written is still held by the kernel, unsent or unacknowledged.
bool Connection::delivered() {
  int queued = 0;
  return ::ioctl(stream_.socket().native_handle(), SIOCOUTQ, &queued) != 0 || queued == 0;
}

// Runs `next` once the last answer has reached the client. The client that
// reads along has acknowledged it by the time its next request comes, so
// only one that sends requests ahead waits here; one that stops reading is
// dropped at the write limit.
void Connection::whenDelivered(std::function<void()> next) {
  if (firstRequest_ || delivered()) return next();
  stand(Activity::Answering);
  afterDelivery_ = std::move(next);
  deliveryLimit_ = Clock::now() + limits_.Write;
  deliveryPause_ = kFirstDeliveryCheck;
  checkDeliveredLater();
}

void Connection::checkDeliveredLater() {
  delivery_.expires_after(deliveryPause_);
  delivery_.async_wait([self = shared_from_this()](beast::error_code ec) {
    if (ec || !self->stream_.socket().is_open()) return;
    if (self->delivered()) return std::exchange(self->afterDelivery_, {})();
    if (Clock::now() >= self->deliveryLimit_) return self->close();
    self->deliveryPause_ = std::min<Clock::duration>(self->deliveryPause_ * 2, kLastDeliveryCheck);
    self->checkDeliveredLater();
  });
}

void Connection::onReadError(beast::error_code ec) {
  if (ec == http::error::header_limit) {
    return replyError(http::status::request_header_fields_too_large,
                      "cabecera de la petición demasiado grande");
  }
  if (ec == http::error::body_limit) {
    return replyError(http::status::payload_too_large, "cuerpo de la petición demasiado grande");
  }
  // A client that went away or ran out of time gets no answer; one that sent
  // something that is not HTTP/1.1 is told so.
  const bool malformed =
      ec.category() == http::make_error_code(http::error::bad_method).category() &&
      ec != http::error::end_of_stream && ec != http::error::partial_message;
  if (malformed) return replyError(http::status::bad_request, "petición mal formada");
  close();
}

void Connection::answer() {
  phase_ = Phase::Busy;
  stand(Activity::Answering);
  const bool kKeepAlive = parser_->get().keep_alive() && !closing_;
  http::request_header<> header = std::move(parser_->get().base());
  parser_.reset();
  const bool head = header.method_string() == "HEAD";
  const unsigned version = header.version();

  // HTTP/1.1 asks for exactly one Host field.
  const auto hosts = header.count(http::field::host);
  const std::string method(header.method_string());
  std::optional<Request> req;
  if (version < 11 || hosts == 1) req = ParseRequest(std::move(header));
  if (!req) {
    // "CONNECT host:443" and "OPTIONS *" are refused for their method, not their target.
    if (hosts == 1 && method != "GET" && method != "HEAD") {
      return replyError(http::status::method_not_allowed, "método no permitido");
    }
    return replyError(http::status::bad_request, "petición mal formada");
  }

  Response res;
  res.version(version);
  handler_(res, *req);
  reply(std::move(res), kKeepAlive, head);
}

void Connection::reply(Response res, bool keepAlive, bool head) {
  res.set(http::field::date, currentHttpDate());
  res.keep_alive(keepAlive);
  const unsigned status = res.result_int();
  if (status < 200 || status == 204 || status == 304) {
    res.erase(http::field::content_length);
    res.body().Clear();
  } else if (res.find(http::field::content_length) == res.end()) {
    res.content_length(res.body().Size());
  }
  // HEAD gets the header fields a GET would get, and no content.
  if (head) res.body().Clear();

  response_ = std::make_unique<Response>(std::move(res));
  stream_.expires_after(limits_.Write);
  if (startDirect(keepAlive)) return;
  http::async_write(stream_, *response_,
                    [self = shared_from_this(), keepAlive](beast::error_code ec, size_t) {
                      self->onWritten(ec, keepAlive);
                    });
}

// An answer of texts alone (a 304, an error, a redirect, the index page)
// leaves as one buffer in one write; one that is a piece of a file, as its
// header and then the file. False leaves the answer to Beast's writer.
bool Connection::startDirect(bool keepAlive) {
  const Content& body = response_->body();
  const FileRange* range = soleFileRange(body);
  if (range == nullptr && !textsOnly(body)) return false;
  auto& socket = stream_.socket();
  beast::error_code ec;
  // send and sendfile(2) must return EAGAIN on a full socket rather than wait.
  if (!socket.native_non_blocking()) socket.native_non_blocking(true, ec);
  if (ec) return false;
  text_.clear();
  appendHeader(*response_, text_);
  fileLeft_ = {};
  if (range != nullptr) {
    fileLeft_ = *range;
  } else {
    for (const auto& piece : body.Pieces()) text_ += std::get<std::string>(piece);
  }
  textSent_ = 0;
  sendFile(keepAlive);
  return true;
}

// Writes as much as the socket takes now; when it is full, the rest waits in
// writeChunk under the write limit that reply set.
void Connection::sendFile(bool keepAlive) {
  const int sock = stream_.socket().native_handle();
  while (textSent_ < text_.size()) {
    // MSG_MORE lets the header leave in the same segment as the first bytes of the file.
    const int more = fileLeft_.Length > 0 ? MSG_MORE : 0;
    const ssize_t n = ::send(sock, text_.data() + textSent_, text_.size() - textSent_,
                             MSG_NOSIGNAL | MSG_DONTWAIT | more);
    if (n >= 0) {
      textSent_ += static_cast<size_t>(n);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return writeChunk(keepAlive);
    } else if (errno != EINTR) {
      return onWritten(systemError(errno), keepAlive);
    }
  }
  while (fileLeft_.Length > 0) {
    const int file = response_->body().File()->Fd();
    auto offset = static_cast<off_t>(fileLeft_.Offset);
    const ssize_t n =
        ::sendfile(sock, file, &offset, std::min<uint64_t>(fileLeft_.Length, kMaxSendfile));
    if (n > 0) {
      fileLeft_.Offset += static_cast<uint64_t>(n);
      fileLeft_.Length -= static_cast<uint64_t>(n);
    } else if (n == 0) {
      // A file cut short under us cannot keep the promised length: end the connection.
      return onWritten(http::error::partial_message, keepAlive);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINVAL || errno == ENOSYS) {
      // A full socket, or a file system that sendfile cannot read from: the
      // next piece goes the ordinary way.
      return writeChunk(keepAlive);
    } else if (errno != EINTR) {
      return onWritten(systemError(errno), keepAlive);
    }
  }
  onWritten({}, keepAlive);
}

// The next piece goes through an ordinary asynchronous write, which waits for
// room under the stream's time limit; sendfile takes over again once it is done.
void Connection::writeChunk(bool keepAlive) {
  net::const_buffer piece;
  if (textSent_ < text_.size()) {
    piece = net::buffer(text_) + textSent_;
  } else {
    if (!chunk_) chunk_ = std::make_unique_for_overwrite<char[]>(kChunkSize);
    const auto want = static_cast<size_t>(std::min<uint64_t>(kChunkSize, fileLeft_.Length));
    ssize_t got;
    do {
      got = ::pread(response_->body().File()->Fd(), chunk_.get(), want,
                    static_cast<off_t>(fileLeft_.Offset));
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
      return onWritten(got < 0 ? systemError(errno) : http::error::partial_message, keepAlive);
    }
    piece = net::buffer(chunk_.get(), static_cast<size_t>(got));
  }
  net::async_write(stream_, piece,
                   [self = shared_from_this(), keepAlive](beast::error_code ec, size_t n) {
                     if (ec) return self->onWritten(ec, keepAlive);
                     if (self->textSent_ < self->text_.size()) {
                       self->textSent_ += n;
                     } else {
                       self->fileLeft_.Offset += n;
                       self->fileLeft_.Length -= n;
                     }
                     self->sendFile(keepAlive);
                   });
}

void Connection::onWritten(beast::error_code ec, bool keepAlive) {
  response_.reset();
  chunk_.reset();
  if (ec || !keepAlive || closing_) return close();
  firstRequest_ = false;
  requestStart_ = Clock::now();
  awaitRequest(limits_.Idle);
}

void Connection::replyError(http::status status, std::string_view message) {
  phase_ = Phase::Busy;
  stand(Activity::Answering);
  parser_.reset();
  Response res;
  res.version(11);
  if (status == http::status::method_not_allowed) res.set(http::field::allow, "GET, HEAD");
  Fail(res, status, message);
  reply(std::move(res), false, false);
}

void Connection::close() {
  delivery_.cancel();
  beast::error_code ignored;
  stream_.socket().shutdown(net::ip::tcp::socket::shutdown_send, ignored);
  stream_.socket().close(ignored);
}

}  // namespace velandra::web
