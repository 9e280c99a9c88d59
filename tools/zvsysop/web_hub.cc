/*
 * Relays between browsers and node consoles on one thread. While a viewer is joined, a timer scans
 * the directory and connects to new nodes; what a node sends is split into messages, applied to a
 * picture kept for that node and broadcast behind a node byte. Someone who joins later is given
 * the stored info and picture first, then the same changes as the others. Keys come back through a
 * queue per node. When the last viewer leaves, the connections are closed and their state is
 * discarded.
 */
#include "tools/zvsysop/web_hub.h"

#include <chrono>

#include "platform/console_protocol.h"
#include "tools/zvsysop/nodes.h"

namespace sysop::web {
namespace {

namespace net = boost::asio;
using local = net::local::stream_protocol;

// How often the console directory is looked at for calls that began.
constexpr auto kScanInterval = std::chrono::milliseconds(500);
constexpr size_t kReadChunk = 16384;

std::string Framed(int node, std::string_view message) {
  // Node numbers run from 1 to 255 and so fit one byte: 200 becomes 0xC8, which Keys reads back
  // through uint8_t.
  std::string frame(1, static_cast<char>(node));
  frame.append(message);
  return frame;
}

}  // namespace

// One console connection and what it has said so far. It is held by shared pointer because pending
// handlers use its socket and buffer, and may run after it has left nodes_.
struct Hub::Node {
  explicit Node(net::io_context& io) : socket(io) {}
  int number = 0;
  local::socket socket;
  std::array<char, kReadChunk> buffer{};
  pc::wire::Reader reader;
  pc::wire::Picture picture;
  std::string info;  // the last info message, as sent
  bool greeted = false;
  std::string keys;  // key messages waiting to be written
  bool writing = false;
};

Hub::Hub(net::io_context& io, std::string dir) : io_(io), dir_(std::move(dir)), scan_timer_(io) {}

Hub::~Hub() = default;

void Hub::Join(const std::shared_ptr<Viewer>& viewer) {
  const bool first = viewers_.empty();
  viewers_.insert(viewer);
  for (const auto& [number, node] : nodes_) {
    if (!node->greeted || node->picture.cells.empty()) continue;
    viewer->Send(std::make_shared<const std::string>(
                     "{\"event\":\"running\",\"node\":" + std::to_string(number) + "}"),
                 true);
    viewer->Send(std::make_shared<const std::string>(Framed(number, node->info)), false);
    // The whole screen goes last and from the current picture, so the next changes broadcast apply
    // to the same state the hub holds.
    viewer->Send(
        std::make_shared<const std::string>(Framed(number, pc::wire::ScreenMessage(node->picture))),
        false);
  }
  // With earlier viewers present the scan timer is already running.
  if (first) Scan();
}

void Hub::Leave(Viewer* viewer) {
  std::erase_if(viewers_, [viewer](const auto& v) { return v.get() == viewer; });
  if (!viewers_.empty()) return;
  // Nobody watches: let the doors serve nobody.
  scan_timer_.cancel();
  // Closing makes a pending read finish with an error; its handler then finds the node gone from
  // nodes_ and stops.
  for (auto& [number, node] : nodes_) {
    boost::system::error_code ignored;
    node->socket.close(ignored);
  }
  nodes_.clear();
}

void Hub::Keys(std::string_view frame) {
  // A useful frame has the node byte and at least one key byte.
  if (frame.size() < 2) return;
  auto found = nodes_.find(static_cast<uint8_t>(frame[0]));
  if (found == nodes_.end() || !found->second->greeted) return;
  frame.remove_prefix(1);
  for (size_t at = 0; at < frame.size(); at += pc::wire::kMaxKeyPayload) {
    pc::wire::AppendMessage(found->second->keys, pc::wire::kKeys,
                            frame.substr(at, pc::wire::kMaxKeyPayload));
  }
  WriteKeys(found->second);
}

void Hub::Scan() {
  // Ends the timer chain when nobody watches, even if the timer's handler was already queued when
  // Leave cancelled it.
  if (viewers_.empty()) return;
  for (const NodeSocket& n : FindNodes(dir_)) {
    if (nodes_.count(n.node) == 0) Connect(n.node, n.path);
  }
  scan_timer_.expires_after(kScanInterval);
  scan_timer_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) Scan();
  });
}

void Hub::Connect(int number, const std::string& path) {
  auto node = std::make_shared<Node>(io_);
  node->number = number;
  // Stored before the connection completes, so that the next scan does not open a second one to
  // the same node.
  nodes_[number] = node;
  node->socket.async_connect(local::endpoint(path), [this, node](const auto& ec) {
    if (nodes_[node->number] != node) return;  // dropped meanwhile
    if (ec) {
      nodes_.erase(node->number);  // a socket left by a door that is gone
      return;
    }
    Read(node);
  });
}

void Hub::Read(const std::shared_ptr<Node>& node) {
  node->socket.async_read_some(net::buffer(node->buffer),
                               [this, node](const boost::system::error_code& ec, size_t n) {
                                 auto found = nodes_.find(node->number);
                                 // Compares the pointer as well as the number, since a newer
                                 // connection may by now hold the same number.
                                 if (found == nodes_.end() || found->second != node) return;
                                 if (ec) {
                                   Drop(node->number);
                                   return;
                                 }
                                 Take(*node, std::string_view(node->buffer.data(), n));
                                 // Take may have dropped the node, and then no further read is
                                 // started. Otherwise the next read begins only now, when the
                                 // shared buffer is free again.
                                 if (nodes_.count(node->number) != 0) Read(node);
                               });
}

void Hub::Take(Node& node, std::string_view bytes) {
  node.reader.Feed(bytes);
  while (auto message = node.reader.Next()) {
    if (!node.greeted) {
      // The greeting itself is not passed on; viewers get the "begun" event in its place.
      if (!pc::wire::IsHello(*message)) return Drop(node.number);
      node.greeted = true;
      Event(node, "begun");
      continue;
    }
    std::string raw;
    // Built again from the parsed message, so viewers get whole messages however the reads cut the
    // stream.
    pc::wire::AppendMessage(raw, message->type, message->payload);
    if (message->type == pc::wire::kInfo) node.info = raw;
    // Applied before the broadcast, so a screen message that does not apply closes the connection
    // without reaching a viewer.
    if ((message->type == pc::wire::kScreen || message->type == pc::wire::kChanges) &&
        !pc::wire::ApplyScreen(*message, &node.picture)) {
      return Drop(node.number);
    }
    Broadcast(std::make_shared<const std::string>(Framed(node.number, raw)), false);
    // Viewers get the console's own end message first, then the "ended" event from Drop. The node
    // outlives Drop because the read handler still holds it.
    if (message->type == pc::wire::kEnded) return Drop(node.number);
  }
}

void Hub::Drop(int number) {
  auto found = nodes_.find(number);
  if (found == nodes_.end()) return;
  // Keeps the node alive past the erase, as the close and the event still need it.
  std::shared_ptr<Node> node = found->second;
  nodes_.erase(found);
  boost::system::error_code ignored;
  node->socket.close(ignored);
  // Only a greeted node was announced with "begun", so only such a node is announced as ended.
  if (node->greeted) Event(*node, "ended");
}

void Hub::WriteKeys(const std::shared_ptr<Node>& node) {
  // One write at a time, since overlapping async_write calls could mix their bytes. Keys that
  // arrive meanwhile gather in node->keys, and the completion handler sends them as one batch.
  if (node->writing || node->keys.empty()) return;
  node->writing = true;
  // The handler captures this string because an asio buffer only points at the bytes, which must
  // last until the write completes.
  auto bytes = std::make_shared<std::string>(std::move(node->keys));
  // A moved-from string has no guaranteed content, so it is emptied explicitly.
  node->keys.clear();
  net::async_write(node->socket, net::buffer(*bytes),
                   [this, node, bytes](const boost::system::error_code& ec, size_t) {
                     node->writing = false;
                     if (!ec) WriteKeys(node);
                   });
}

void Hub::Broadcast(std::shared_ptr<const std::string> frame, bool text) {
  // A viewer may leave while it is sent to (a full queue drops it).
  const std::set<std::shared_ptr<Viewer>> viewers = viewers_;
  for (const auto& viewer : viewers) viewer->Send(frame, text);
}

void Hub::Event(const Node& node, std::string_view what) {
  Broadcast(std::make_shared<const std::string>("{\"event\":\"" + std::string(what) +
                                                "\",\"node\":" + std::to_string(node.number) + "}"),
            true);
}

}  // namespace sysop::web
