// One client connection: reads requests under the time and size limits, hands
// them to the router and writes the answers, keeping the connection alive
// between requests. Everything runs on the connection's event loop, which one
// thread runs, so a slow client holds no thread while it waits. The next
// request is answered only once the last answer has reached the client (or,
// while the answers are small, once 16 KiB of them are on their way), so a
// client that sends requests ahead and reads slowly holds one answer at most,
// beyond those few bytes, in the host's socket memory.
#pragma once

#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/clock.h"
#include "base/time.h"
#include "web/connection_set.h"
#include "web/handler.h"
#include "web/held_connection.h"
#include "web/limits.h"
#include "web/response.h"
#include "web/sender.h"

namespace velandra::web {

// A request body that is read and dropped. Its member names are the ones
// Beast's Body and BodyReader requirements ask for.
// NOLINTBEGIN(readability-identifier-naming)
struct DiscardBody {
  struct value_type {};
  class reader {
   public:
    template <bool IsRequest, class Fields>
    reader(http::header<IsRequest, Fields>&, value_type&) {}
    void init(const boost::optional<uint64_t>&, boost::beast::error_code& ec) { ec = {}; }
    template <class ConstBufferSequence>
    size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
      ec = {};
      return boost::asio::buffer_size(buffers);
    }
    void finish(boost::beast::error_code& ec) { ec = {}; }
  };
};
// NOLINTEND(readability-identifier-naming)

// A connection's socket, tied to the event loop it runs on: its operations
// need no executor of any type behind them, as each of them would otherwise carry.
using Socket =
    boost::asio::basic_stream_socket<boost::asio::ip::tcp, boost::asio::io_context::executor_type>;

class Connection final : public HeldConnection, public std::enable_shared_from_this<Connection> {
 public:
  // `clock` gives the time of each answer.
  Connection(Socket socket, const RequestHandler& handler, const Limits& limits, ConnectionSet& set,
             base::Clock& clock);
  ~Connection();

  void Start();
  void Shutdown() override;
  void Close() override;
  Standing Now() const override;

 private:
  using Clock = std::chrono::steady_clock;
  enum class Phase { Waiting, Reading, Busy };

  void stand(Activity doing, Clock::time_point at = Clock::now());
  void limitRead(Clock::time_point limit);
  void readDone();
  void awaitDeadline();
  void awaitRequest(Clock::duration firstByteLimit);
  void readHeader();
  void onHeader(boost::beast::error_code ec);
  void onBody(boost::beast::error_code ec);
  void onReadError(boost::beast::error_code ec);
  bool delivered();
  void whenDelivered(std::function<void()> next);
  void checkDeliveredLater();
  // `mayKeepAlive` false ends the connection after the answer, whatever the request asked.
  void answer(bool mayKeepAlive);
  HttpTime now() const;
  void reply(Response res, bool keepAlive, HttpTime at);
  void send(bool keepAlive);
  void onWritten(boost::beast::error_code ec, bool keepAlive);
  void replyError(http::status status, std::string_view message);
  void close();

  Socket socket_;
  boost::beast::flat_buffer buffer_;
  std::optional<http::request_parser<DiscardBody>> parser_;
  // The answer being written, and what writes it.
  std::optional<Response> response_;
  Sender sender_;
  const RequestHandler& handler_;
  const Limits& limits_;
  ConnectionSet& set_;
  base::Clock& clock_;
  Phase phase_ = Phase::Waiting;
  bool closing_ = false;
  bool firstRequest_ = true;
  Clock::time_point requestStart_;
  // The limit of the read under way (max while none is), and the timer that
  // enforces it, set at that limit or before it.
  Clock::time_point readLimit_ = Clock::time_point::max();
  boost::asio::basic_waitable_timer<std::chrono::steady_clock,
                                    boost::asio::wait_traits<std::chrono::steady_clock>,
                                    boost::asio::io_context::executor_type>
      deadline_;
  bool deadlineSet_ = false;
  // The last answer's wait to reach the client, and what comes after it;
  // while an answer is being written, its write limit.
  boost::asio::basic_waitable_timer<std::chrono::steady_clock,
                                    boost::asio::wait_traits<std::chrono::steady_clock>,
                                    boost::asio::io_context::executor_type>
      delivery_;
  Clock::time_point writeLimit_;
  Clock::time_point deliveryLimit_;
  // Bytes of answers written since they were last seen to have reached the client.
  uint64_t unconfirmed_ = 0;
  Clock::duration deliveryPause_{};
  std::function<void()> afterDelivery_;
  // Standing::Since shifted left by two bits, with Standing::Doing in them.
  std::atomic<int64_t> standing_{0};
};

}  // namespace velandra::web
