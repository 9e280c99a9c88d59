// The web view's hub: the browsers watching, and a connection to every node's console
// while at least one browser watches (none otherwise, so the doors serve nobody).
// Everything runs on one asio io_context thread.
#pragma once

// Boost 1.74's asio uses std::exchange without including <utility>.
// clang-format off
#include <utility>
// clang-format on
#include <boost/asio.hpp>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace sysop::web {

// A browser's end: the hub hands it messages to send.
class Viewer {
 public:
  virtual ~Viewer() = default;
  // A binary frame (node byte, then one console message) or a JSON text frame.
  virtual void Send(std::shared_ptr<const std::string> frame, bool text) = 0;
};

class Hub {
 public:
  Hub(boost::asio::io_context& io, std::string dir);
  ~Hub();
  // A browser has connected: it gets every node's call and screen, then the changes.
  void Join(const std::shared_ptr<Viewer>& viewer);
  void Leave(Viewer* viewer);
  // A browser's key frame: node byte, then key bytes in the console's key form.
  void Keys(std::string_view frame);

 private:
  struct Node;
  void Scan();
  void Connect(int number, const std::string& path);
  void Read(const std::shared_ptr<Node>& node);
  void Take(Node& node, std::string_view bytes);
  void Drop(int number);
  void WriteKeys(const std::shared_ptr<Node>& node);
  void Broadcast(std::shared_ptr<const std::string> frame, bool text);
  void Event(const Node& node, std::string_view what);

  boost::asio::io_context& io_;
  std::string dir_;
  boost::asio::steady_timer scan_timer_;
  std::map<int, std::shared_ptr<Node>> nodes_;
  std::set<std::shared_ptr<Viewer>> viewers_;
};

}  // namespace sysop::web
