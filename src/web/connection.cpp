#include "web/connection.h"

#include <boost/asio/post.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <chrono>

#include "web/http_date.h"

namespace velandra::web {

namespace beast = boost::beast;
namespace net = boost::asio;

void ConnectionSet::add(const std::shared_ptr<Connection>& conn) {
  bool stopping;
  {
    std::lock_guard lock(mu_);
    open_.emplace(conn.get(), conn);
    stopping = stopping_;
  }
  if (stopping) conn->shutdown();
}

void ConnectionSet::remove(const Connection* conn) {
  std::lock_guard lock(mu_);
  open_.erase(conn);
  if (open_.empty()) cv_.notify_all();
}

void ConnectionSet::shutdownAll() {
  std::vector<std::shared_ptr<Connection>> conns;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    for (auto& [key, weak] : open_) {
      if (auto conn = weak.lock()) conns.push_back(std::move(conn));
    }
  }
  for (auto& conn : conns) conn->shutdown();
}

bool ConnectionSet::waitEmpty(std::chrono::steady_clock::duration limit) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return open_.empty(); });
}

Connection::Connection(net::ip::tcp::socket socket, const RequestHandler& handler,
                       const Limits& limits, ConnectionSet& set)
    : stream_(std::move(socket)), handler_(handler), limits_(limits), set_(set) {}

Connection::~Connection() { set_.remove(this); }

void Connection::start() {
  request_start_ = Clock::now();
  net::post(stream_.get_executor(),
            [self = shared_from_this()] { self->awaitRequest(self->limits_.header_read); });
}

void Connection::shutdown() {
  net::post(stream_.get_executor(), [self = shared_from_this()] {
    self->closing_ = true;
    // A request that is under way is finished; a connection waiting for one ends now.
    if (self->phase_ == Phase::Waiting) self->close();
  });
}

// Waits for the first byte of the next request, so that an idle keep-alive
// connection has its own limit and the header limit counts from that byte.
void Connection::awaitRequest(Clock::duration first_byte_limit) {
  phase_ = Phase::Waiting;
  if (closing_) return close();
  if (buffer_.size() > 0) return readHeader();  // a pipelined request is here already
  stream_.expires_after(first_byte_limit);
  stream_.async_read_some(buffer_.prepare(1024),
                          [self = shared_from_this()](beast::error_code ec, size_t n) {
                            if (ec) return self->close();
                            if (!self->first_request_) self->request_start_ = Clock::now();
                            self->buffer_.commit(n);
                            self->readHeader();
                          });
}

void Connection::readHeader() {
  phase_ = Phase::Reading;
  parser_.emplace();
  parser_->header_limit(limits_.header_bytes);
  parser_->body_limit(limits_.body_bytes);
  stream_.expires_at(request_start_ + limits_.header_read);
  http::async_read_header(
      stream_, buffer_, *parser_,
      [self = shared_from_this()](beast::error_code ec, size_t) { self->onHeader(ec); });
}

void Connection::onHeader(beast::error_code ec) {
  if (ec) return onReadError(ec);
  if (parser_->is_done()) return answer();
  stream_.expires_at(request_start_ + limits_.request_read);
  http::async_read(stream_, buffer_, *parser_,
                   [self = shared_from_this()](beast::error_code ec, size_t) { self->onBody(ec); });
}

void Connection::onBody(beast::error_code ec) {
  if (ec) return onReadError(ec);
  answer();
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
  const bool keep_alive = parser_->get().keep_alive() && !closing_;
  http::request_header<> header = std::move(parser_->get().base());
  parser_.reset();
  const bool head = header.method_string() == "HEAD";
  const unsigned version = header.version();

  // HTTP/1.1 asks for exactly one Host field.
  const auto hosts = header.count(http::field::host);
  const std::string method(header.method_string());
  std::optional<Request> req;
  if (version < 11 || hosts == 1) req = parseRequest(std::move(header));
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
  reply(std::move(res), keep_alive, head);
}

void Connection::reply(Response res, bool keep_alive, bool head) {
  res.set(http::field::date, formatHttpDate(std::chrono::time_point_cast<base::Duration>(
                                 std::chrono::system_clock::now())));
  res.keep_alive(keep_alive);
  const unsigned status = res.result_int();
  if (status < 200 || status == 204 || status == 304) {
    res.erase(http::field::content_length);
    res.body().clear();
  } else if (res.find(http::field::content_length) == res.end()) {
    res.content_length(res.body().size());
  }
  // HEAD gets the header fields a GET would get, and no content.
  if (head) res.body().clear();

  response_ = std::make_unique<Response>(std::move(res));
  stream_.expires_after(limits_.write);
  http::async_write(stream_, *response_,
                    [self = shared_from_this(), keep_alive](beast::error_code ec, size_t) {
                      self->onWritten(ec, keep_alive);
                    });
}

void Connection::onWritten(beast::error_code ec, bool keep_alive) {
  response_.reset();
  if (ec || !keep_alive || closing_) return close();
  first_request_ = false;
  request_start_ = Clock::now();
  awaitRequest(limits_.idle);
}

void Connection::replyError(http::status status, std::string_view message) {
  phase_ = Phase::Busy;
  parser_.reset();
  Response res;
  res.version(11);
  if (status == http::status::method_not_allowed) res.set(http::field::allow, "GET, HEAD");
  fail(res, status, message);
  reply(std::move(res), false, false);
}

void Connection::close() {
  beast::error_code ignored;
  stream_.socket().shutdown(net::ip::tcp::socket::shutdown_send, ignored);
  stream_.socket().close(ignored);
}

}  // namespace velandra::web
