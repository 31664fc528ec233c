#include "web/connection.h"

#include <boost/asio/post.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/rfc7230.hpp>

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <chrono>

#include "web/http_date.h"

namespace velandra::web {

namespace beast = boost::beast;
namespace net = boost::asio;

namespace {

// How often a connection looks whether its last answer has reached the
// client: soon at first, as a client that reads along takes a round trip,
// then seldom, as one that does not may take the whole write limit.
constexpr auto kFirstDeliveryCheck = std::chrono::milliseconds(1);
constexpr auto kLastDeliveryCheck = std::chrono::milliseconds(50);
// Small answers may go ahead of the word that the ones before have reached
// the client, up to this many bytes: that spares a system call per request to
// a client that asks for many (revalidations, mostly), and holds little.
constexpr uint64_t kUnconfirmedBytes = 16 * 1024;

// The Date field for `second`. It changes once a second, so each thread keeps
// the last one it made instead of formatting it for every answer.
const std::string& httpDate(HttpTime second) {
  thread_local HttpTime madeFor{};
  thread_local std::string text;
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

enum class Expectation { None, Continue, Other };

// What the request's Expect fields ask (RFC 9110, section 10.1.1); an
// HTTP/1.0 request has them ignored.
Expectation expectationOf(const http::request_header<>& header) {
  if (header.version() < 11) return Expectation::None;
  Expectation found = Expectation::None;
  for (auto [it, end] = header.equal_range(http::field::expect); it != end; ++it) {
    for (std::string_view element : http::token_list(it->value())) {
      if (!beast::iequals(element, "100-continue")) return Expectation::Other;
      found = Expectation::Continue;
    }
    if (found == Expectation::None) return Expectation::Other;  // an empty or unreadable value
  }
  return found;
}

}  // namespace

Connection::Connection(Socket socket, const RequestHandler& handler, const Limits& limits,
                       ConnectionSet& set, base::Clock& clock)
    : socket_(std::move(socket)),
      handler_(handler),
      limits_(limits),
      set_(set),
      clock_(clock),
      deadline_(socket_.get_executor()),
      delivery_(socket_.get_executor()) {
  stand(Activity::Asking);
}

Connection::~Connection() { set_.Remove(this); }

void Connection::Start() {
  requestStart_ = Clock::now();
  // Sender needs writes that return EAGAIN on a full socket rather than wait.
  beast::error_code ignored;
  socket_.native_non_blocking(true, ignored);
  net::post(socket_.get_executor(),
            [self = shared_from_this()] { self->awaitRequest(self->limits_.HeaderRead); });
}

void Connection::stand(Activity doing, Clock::time_point at) {
  const int64_t since =
      std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
  standing_.store(since << 2 | static_cast<int64_t>(doing), std::memory_order_relaxed);
}

// The limit of the read under way. The timer is moved only when the limit
// comes before it: a later limit, as each request on a keep-alive connection
// sets, is found when the timer fires and waited for anew, so that a busy
// connection touches its timer once a limit's length rather than per read.
void Connection::limitRead(Clock::time_point limit) {
  readLimit_ = limit;
  if (!deadlineSet_ || deadline_.expiry() > limit) awaitDeadline();
}

void Connection::readDone() { readLimit_ = Clock::time_point::max(); }

void Connection::awaitDeadline() {
  deadlineSet_ = true;
  deadline_.expires_at(readLimit_);
  deadline_.async_wait([self = shared_from_this()](beast::error_code ec) {
    // Moved to an earlier limit, or the connection has ended.
    if (ec) return;
    self->deadlineSet_ = false;
    if (!self->socket_.is_open() || self->readLimit_ == Clock::time_point::max()) return;
    // A read that outlasts its limit ends the connection, with no answer.
    if (Clock::now() >= self->readLimit_) return self->close();
    self->awaitDeadline();
  });
}

Standing Connection::Now() const {
  const int64_t packed = standing_.load(std::memory_order_relaxed);
  return {static_cast<Activity>(packed & 3), packed >> 2};
}

void Connection::Close() {
  net::post(socket_.get_executor(), [self = shared_from_this()] {
    self->closing_ = true;
    self->close();
  });
}

void Connection::Shutdown() {
  net::post(socket_.get_executor(), [self = shared_from_this()] {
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
  limitRead(Clock::now() + firstByteLimit);
  socket_.async_read_some(buffer_.prepare(1024),
                          [self = shared_from_this()](beast::error_code ec, size_t n) {
                            self->readDone();
                            if (ec) return self->close();
                            if (!self->firstRequest_) {
                              self->requestStart_ = Clock::now();
                              self->stand(Activity::Asking, self->requestStart_);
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
  // Most requests come whole in one read: parsed here and now, they need no
  // asynchronous read of what is already at hand.
  beast::error_code ec;
  buffer_.consume(parser_->put(buffer_.data(), ec));
  if (parser_->is_header_done() || (ec && ec != http::error::need_more)) return onHeader(ec);
  limitRead(requestStart_ + limits_.HeaderRead);
  http::async_read_header(socket_, buffer_, *parser_,
                          [self = shared_from_this()](beast::error_code ec, size_t) {
                            self->readDone();
                            self->onHeader(ec);
                          });
}

void Connection::onHeader(beast::error_code ec) {
  if (ec) return onReadError(ec);
  if (!framingKnown(parser_->get().base())) {
    return replyError(http::status::bad_request, "petición mal formada");
  }
  const auto& header = parser_->get().base();
  const Expectation expects = expectationOf(header);
  if (expects == Expectation::Other) {
    return replyError(http::status::expectation_failed, "expectativa no admitida");
  }
  if (parser_->is_done()) return whenDelivered([this] { answer(true); });
  if (expects == Expectation::Continue) {
    // The client waits for a word before it sends its body, and nothing here
    // takes one: the answer comes now, a refused method's own refusal or a
    // 417, and the connection ends after it, as the body may follow or not.
    if (MethodAllowed(header.method_string())) {
      return replyError(http::status::expectation_failed, "expectativa no admitida");
    }
    return whenDelivered([this] { answer(false); });
  }
  limitRead(requestStart_ + limits_.RequestRead);
  http::async_read(socket_, buffer_, *parser_,
                   [self = shared_from_this()](beast::error_code ec, size_t) {
                     self->readDone();
                     self->onBody(ec);
                   });
}

void Connection::onBody(beast::error_code ec) {
  if (ec) return onReadError(ec);
  whenDelivered([this] { answer(true); });
}

// Nothing written is still held by the kernel, unsent or unacknowledged.
bool Connection::delivered() {
  int queued = 0;
  return ::ioctl(socket_.native_handle(), SIOCOUTQ, &queued) != 0 || queued == 0;
}

// Runs `next` once the last answer has reached the client. The client that
// reads along has acknowledged it by the time its next request comes, so
// only one that sends requests ahead waits here; one that stops reading is
// dropped at the write limit.
void Connection::whenDelivered(std::function<void()> next) {
  if (firstRequest_ || unconfirmed_ <= kUnconfirmedBytes) return next();
  if (delivered()) {
    unconfirmed_ = 0;
    return next();
  }
  stand(Activity::Answering);
  afterDelivery_ = std::move(next);
  deliveryLimit_ = Clock::now() + limits_.Write;
  deliveryPause_ = kFirstDeliveryCheck;
  checkDeliveredLater();
}

void Connection::checkDeliveredLater() {
  delivery_.expires_after(deliveryPause_);
  delivery_.async_wait([self = shared_from_this()](beast::error_code ec) {
    if (ec || !self->socket_.is_open()) return;
    if (self->delivered()) {
      self->unconfirmed_ = 0;
      return std::exchange(self->afterDelivery_, {})();
    }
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

HttpTime Connection::now() const {
  return std::chrono::floor<std::chrono::seconds>(clock_.Now().Wall);
}

void Connection::answer(bool mayKeepAlive) {
  phase_ = Phase::Busy;
  stand(Activity::Answering);
  const bool keepAlive = mayKeepAlive && parser_->get().keep_alive() && !closing_;
  http::request_header<> header = std::move(parser_->get().base());
  parser_.reset();
  Response res;
  res.version(header.version());
  const HttpTime at = now();
  handler_(std::move(header), at, res);
  // After a malformed request, what follows cannot be trusted to be the next one.
  const bool malformed = res.result() == http::status::bad_request;
  reply(std::move(res), keepAlive && !malformed, at);
}

void Connection::reply(Response res, bool keepAlive, HttpTime at) {
  res.set(http::field::date, httpDate(at));
  res.keep_alive(keepAlive);
  const unsigned status = res.result_int();
  if (status < 200 || status == 204 || status == 304) {
    res.erase(http::field::content_length);
    res.body().Clear();
  } else if (res.find(http::field::content_length) == res.end()) {
    res.content_length(res.body().Size());
  }
  response_.emplace(std::move(res));
  sender_.Start(*response_);
  unconfirmed_ += sender_.Size();
  writeLimit_ = Clock::now() + limits_.Write;
  send(keepAlive);
}

// Writes what the socket takes now; when it is full, waits for room under the
// write limit, closing the connection when the limit passes first.
void Connection::send(bool keepAlive) {
  switch (sender_.Push(socket_.native_handle())) {
    case Sender::Progress::Done:
      return onWritten({}, keepAlive);
    case Sender::Progress::Failed:
      return onWritten(sender_.Failure(), keepAlive);
    case Sender::Progress::Blocked:
      break;
  }
  if (delivery_.expiry() != writeLimit_) {
    delivery_.expires_at(writeLimit_);
    delivery_.async_wait([self = shared_from_this()](beast::error_code ec) {
      // The timer also serves the wait for delivery; only a write still under way ends here.
      if (!ec && self->response_ && Clock::now() >= self->writeLimit_) self->close();
    });
  }
  socket_.async_wait(net::socket_base::wait_write,
                     [self = shared_from_this(), keepAlive](beast::error_code ec) {
                       if (ec) return self->onWritten(ec, keepAlive);
                       self->send(keepAlive);
                     });
}

void Connection::onWritten(beast::error_code ec, bool keepAlive) {
  response_.reset();
  sender_.Reset();
  delivery_.cancel();
  if (ec || !keepAlive || closing_) return close();
  firstRequest_ = false;
  requestStart_ = Clock::now();
  awaitRequest(limits_.Idle);
}

void Connection::replyError(http::status status, std::string_view message) {
  phase_ = Phase::Busy;
  stand(Activity::Answering);
  const bool head =
      parser_ && parser_->is_header_done() && parser_->get().method_string() == "HEAD";
  parser_.reset();
  Response res;
  res.version(11);
  Fail(res, status, message);
  if (head) AsHead(res);
  reply(std::move(res), false, now());
}

void Connection::close() {
  delivery_.cancel();
  deadline_.cancel();
  beast::error_code ignored;
  socket_.shutdown(net::ip::tcp::socket::shutdown_send, ignored);
  socket_.close(ignored);
}

}  // namespace velandra::web
