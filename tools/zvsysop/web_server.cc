/*
 * Accepts TCP connections, answers one HTTP request on each, and turns authorised upgrade requests
 * into WebSocket viewers attached to a shared hub. ServeWeb builds the io_context, the hub and a
 * fresh token, then blocks in io.run(), so the handlers here run one at a time on that thread and
 * the classes need no locks. Listener starts an HttpSession per connection; the session checks the
 * token, then replies or hands its socket to a WsViewer. Sessions and viewers have no owner list:
 * the shared pointer held by each pending handler keeps them alive.
 */
#include "tools/zvsysop/web_server.h"

// Boost 1.74's asio uses std::exchange without including <utility>.
// clang-format off
#include <utility>
// clang-format on
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>
#include <deque>
#include <memory>
#include <random>
#include <string>

#include "tools/zvsysop/web_hub.h"
#include "tools/zvsysop/web_page.h"

namespace sysop {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// Exit codes: 1 when serving fails, such as an address that can't be bound, and 2 when the address
// argument doesn't parse.
constexpr int kFailExit = 1, kUsageExit = 2;
// One deadline set at the start of a session, covering both reading the request and writing the
// reply.
constexpr auto kRequestTimeout = std::chrono::seconds(30);
// A browser that lets this much pile up unsent has stopped reading; it is dropped.
constexpr size_t kViewerBacklog = 4 * 1024 * 1024;
// The largest frame a browser may send: a node byte and a burst of keys.
constexpr size_t kMaxBrowserFrame = 4096;
// Each byte becomes two hex digits, so a token is 32 characters long.
constexpr int kTokenBytes = 16;

std::string MakeToken() {
  std::random_device random;  // the system's entropy source
  std::string token;
  for (int i = 0; i < kTokenBytes; ++i) {
    // Two digits and the terminating null. The zero padding keeps the length fixed: a byte of 10
    // gives "0a".
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned>(random() & 0xFF));
    token += hex;
  }
  return token;
}

// Compares in time that does not depend on where the texts differ.
bool SameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Differences are ORed together, so one mismatch anywhere leaves diff nonzero whatever follows.
  // 'a' against 'c' contributes 2.
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The value of "token=" in a request target's query.
std::string TokenOf(std::string_view target) {
  // For "/ws?a=1&token=ab" the loop skips "a=1" and returns "ab". The first token pair wins, and
  // the value is returned without percent-decoding, which hex digits don't need.
  const size_t query = target.find('?');
  if (query == std::string_view::npos) return "";
  std::string_view rest = target.substr(query + 1);
  while (!rest.empty()) {
    const size_t amp = rest.find('&');
    // With no '&' left, amp is npos and substr takes all the rest; the loop then ends on an empty
    // rest.
    const std::string_view pair = rest.substr(0, amp);
    if (pair.starts_with("token=")) return std::string(pair.substr(6));
    rest = amp == std::string_view::npos ? "" : rest.substr(amp + 1);
  }
  return "";
}

std::string_view PathOf(std::string_view target) {
  // Without a '?', find gives npos and the whole target is the path.
  return target.substr(0, target.find('?'));
}

// One browser's WebSocket. It must be owned by a shared_ptr before Start, because the handlers
// call shared_from_this. It joins the hub only after the handshake succeeds, and Close is where it
// leaves.
class WsViewer : public web::Viewer, public std::enable_shared_from_this<WsViewer> {
 public:
  WsViewer(tcp::socket socket, web::Hub& hub) : ws_(std::move(socket)), hub_(hub) {}

  void Start(http::request<http::string_body> request) {
    // A longer message makes the read fail, which closes the viewer.
    ws_.read_message_max(kMaxBrowserFrame);
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      self->hub_.Join(self);
      self->Read();
    });
  }

  void Send(std::shared_ptr<const std::string> frame, bool text) override {
    if (closed_) return;
    // The backlog counts the frame being written as well as those waiting; a total of exactly
    // kViewerBacklog is still accepted.
    backlog_ += frame->size();
    if (backlog_ > kViewerBacklog) return Close();
    queue_.emplace_back(std::move(frame), text);
    // The front frame stays queued until its write completes, so a size of 1 means no write is in
    // flight. Otherwise the completion handler sends this frame in turn; a WebSocket stream allows
    // only one write at a time.
    if (queue_.size() == 1) Write();
  }

 private:
  void Write() {
    // Text or binary is a setting on the stream, so it is set again for each frame. The queue's
    // shared_ptr keeps the bytes alive during the write.
    ws_.text(queue_.front().second);
    ws_.async_write(net::buffer(*queue_.front().first),
                    [self = shared_from_this()](beast::error_code ec, size_t) {
                      if (ec) return self->Close();
                      self->backlog_ -= self->queue_.front().first->size();
                      self->queue_.pop_front();
                      if (!self->queue_.empty()) self->Write();
                    });
  }

  void Read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->Close();
      // Text messages are read and dropped. A flat_buffer is contiguous, so one view covers the
      // whole frame.
      if (self->ws_.got_binary()) {
        const auto data = self->buffer_.cdata();
        self->hub_.Keys(std::string_view(static_cast<const char*>(data.data()), data.size()));
      }
      // Must follow Keys, whose view points into this buffer; without it the next message would be
      // appended to this one.
      self->buffer_.consume(self->buffer_.size());
      self->Read();
    });
  }

  void Close() {
    // Closing the socket makes pending reads and writes finish with errors, and their handlers
    // call Close again. The flag makes those calls do nothing, so the hub is told once.
    if (closed_) return;
    closed_ = true;
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    hub_.Leave(this);
  }

  websocket::stream<beast::tcp_stream> ws_;
  web::Hub& hub_;
  beast::flat_buffer buffer_;
  std::deque<std::pair<std::shared_ptr<const std::string>, bool>> queue_;
  size_t backlog_ = 0;
  bool closed_ = false;
};

// Handles a single request and never reads a second. It holds the token by reference, so the
// Listener that owns the string must outlive it.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, web::Hub& hub, const std::string& token)
      : stream_(std::move(socket)), hub_(hub), token_(token) {}

  void Start() {
    stream_.expires_after(kRequestTimeout);
    http::async_read(stream_, buffer_, request_,
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       if (!ec) self->Answer();
                     });
  }

 private:
  void Answer() {
    const std::string_view target(request_.target().data(), request_.target().size());
    // Checked before the path, so a request without the token gets 403 even for an unknown page.
    if (!SameSecret(TokenOf(target), token_)) {
      return Reply(http::status::forbidden, "text/plain", "This page needs its access token.\n");
    }
    if (PathOf(target) == "/ws" && websocket::is_upgrade(request_)) {
      // The WebSocket stream applies its own timeouts, so the request deadline ends here. After
      // release_socket this session has no work pending and goes away when the handler returns.
      stream_.expires_never();
      std::make_shared<WsViewer>(stream_.release_socket(), hub_)->Start(std::move(request_));
      return;
    }
    if (PathOf(target) == "/" && request_.method() == http::verb::get) {
      return Reply(http::status::ok, "text/html; charset=utf-8", web::PageHtml());
    }
    Reply(http::status::not_found, "text/plain", "Not found.\n");
  }

  void Reply(http::status status, const char* type, std::string body) {
    // async_write takes the response by reference, so the handler captures this pointer to keep it
    // alive until the write ends.
    auto response = std::make_shared<http::response<http::string_body>>(status, request_.version());
    response->set(http::field::content_type, type);
    response->set(http::field::cache_control, "no-store");
    response->set("Content-Security-Policy",
                  "default-src 'self'; script-src 'unsafe-inline'; "
                  "style-src 'unsafe-inline'; connect-src 'self'");
    response->keep_alive(false);
    response->body() = std::move(body);
    // Sets the Content-Length from the body, so it must come after the body is filled in.
    response->prepare_payload();
    http::async_write(stream_, *response,
                      [self = shared_from_this(), response](beast::error_code, size_t) {
                        beast::error_code ignored;
                        self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                      });
  }

  beast::tcp_stream stream_;
  web::Hub& hub_;
  const std::string& token_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
};

// Its handler captures a bare this, so the object must stay in place while the io_context runs.
class Listener {
 public:
  Listener(net::io_context& io, tcp::endpoint at, web::Hub& hub, std::string token)
      : acceptor_(io, at), hub_(hub), token_(std::move(token)) {}

  tcp::endpoint Where() const { return acceptor_.local_endpoint(); }

  void Accept() {
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (!ec) std::make_shared<HttpSession>(std::move(socket), hub_, token_)->Start();
      // Each async_accept takes one connection, so it is armed again whether or not this one
      // succeeded.
      Accept();
    });
  }

 private:
  tcp::acceptor acceptor_;
  web::Hub& hub_;
  std::string token_;
};

bool ParseAddress(const std::string& text, tcp::endpoint* at) {
  // The last colon splits host from port, so "[::1]:8023" gives "[::1]" and "8023"; the brackets
  // are then stripped.
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  const std::string port = text.substr(colon + 1);
  // At most five digits reach stoul, so it can neither throw nor overflow; 99999 gets through here
  // and fails the range check below.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const unsigned long number = std::stoul(port);
  boost::system::error_code ec;
  // Accepts numeric addresses only: "localhost" is an error, as is an empty host.
  const auto address = net::ip::make_address(host, ec);
  if (ec || number > 65535) return false;
  *at = tcp::endpoint(address, static_cast<unsigned short>(number));
  return true;
}

}  // namespace

int ServeWeb(const std::string& dir, const std::string& address) {
  tcp::endpoint at;
  if (!ParseAddress(address, &at)) {
    std::fprintf(stderr, "zvsysop: --web \"%s\" is not HOST:PORT (for example 127.0.0.1:8023)\n",
                 address.c_str());
    return kUsageExit;
  }
  net::io_context io;
  web::Hub hub(io, dir);
  const std::string token = MakeToken();
  try {
    Listener listener(io, at, hub, token);
    listener.Accept();
    // Asked of the bound socket rather than taken from the argument, so port 0 prints as the port
    // the system chose.
    const tcp::endpoint where = listener.Where();
    std::string host = where.address().to_string();
    if (where.address().is_v6()) host = "[" + host + "]";
    if (!where.address().is_loopback()) {
      std::printf(
          "zvsysop: listening on %s, which is not loopback: anyone who has the link can "
          "watch and type into every node\n",
          host.c_str());
    }
    std::printf("zvsysop: watching %s; open http://%s:%u/?token=%s\n", dir.c_str(), host.c_str(),
                where.port(), token.c_str());
    // io.run() blocks from here on, and buffered output to a pipe would otherwise hold the link
    // back.
    std::fflush(stdout);
    net::signal_set stop(io, SIGINT, SIGTERM);
    // Stopping the context makes io.run() return, and ServeWeb then returns 0.
    stop.async_wait([&io](const boost::system::error_code&, int) { io.stop(); });
    io.run();
  } catch (const boost::system::system_error& e) {
    std::fprintf(stderr, "zvsysop: cannot serve on %s: %s\n", address.c_str(), e.what());
    return kFailExit;
  }
  return 0;
}

}  // namespace sysop
