/*
 * Joins one node's console socket to the local terminal until the call ends or the detach key is
 * typed. Attach connects, starts the terminal, then polls the socket and stdin together. A Session
 * turns socket bytes into messages, applies them to one picture and draws it, while typed keys
 * travel the other way as key messages. The first message has to be a greeting; if the connection
 * ends without one, the result is no console rather than an ended call.
 */
#include "tools/zvsysop/attach.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/console_protocol.h"
#include "platform/console_server.h"
#include "platform/term_view.h"

namespace sysop {
namespace {

constexpr size_t kReadChunk = 16384;

bool WriteAll(int fd, const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

class Session {
 public:
  explicit Session(int fd) : fd_(fd) {}

  // Takes what the door sent. False once the call has ended (or the console is gone).
  bool TakeFromDoor() {
    char buffer[kReadChunk];
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) return true;
    if (n <= 0) return false;
    reader_.Feed(std::string_view(buffer, static_cast<size_t>(n)));
    // One read can bring several messages, so the reader is drained before the next poll. A
    // refused or ending message leaves those behind it unhandled.
    while (auto message = reader_.Next()) {
      if (!Handle(*message)) return false;
    }
    return true;
  }

  // Sends the terminal's keys. False on the detach key.
  bool PassKeys() {
    std::string keys;
    bool detach = false;
    for (const pc::keys::PcKey& key : pc::term::ReadKeys()) {
      if (key.ascii == kDetachKey && key.scan == 0) {
        detach = true;
        // Keys typed before the detach key are still sent below; those after it are dropped.
        break;
      }
      keys.push_back(static_cast<char>(key.ascii));
      // A key with no character goes as two bytes, zero and then its scan code; other keys are one
      // byte.
      if (key.ascii == 0) keys.push_back(static_cast<char>(key.scan));
    }
    for (size_t at = 0; at < keys.size(); at += pc::wire::kMaxKeyPayload) {
      std::string message;
      pc::wire::AppendMessage(message, pc::wire::kKeys,
                              std::string_view(keys).substr(at, pc::wire::kMaxKeyPayload));
      WriteAll(fd_, message);
    }
    // Runs even when no key was read, because Attach also comes here after a resize.
    Redraw();
    return !detach;
  }

  void Redraw() {
    // There are no cells until a screen message has been applied, so an early key or resize draws
    // nothing.
    if (picture_.cells.empty()) return;
    pc::term::Frame frame;
    frame.cells = picture_.cells.data();
    frame.rows = picture_.rows;
    frame.cursor_column = picture_.cursor_column;
    frame.cursor_row = picture_.cursor_row;
    frame.cursor_hidden = picture_.cursor_hidden;
    pc::term::Draw(frame);
  }

  bool greeted() const { return greeted_; }

 private:
  bool Handle(const pc::wire::Message& message) {
    if (!greeted_) {
      greeted_ = pc::wire::IsHello(message);
      return greeted_;
    }
    switch (message.type) {
      case pc::wire::kScreen:
      case pc::wire::kChanges:
        if (!pc::wire::ApplyScreen(message, &picture_)) return false;
        Redraw();
        return true;
      case pc::wire::kBell:
        pc::term::Beep();
        return true;
      case pc::wire::kEnded:
        return false;
      default:
        return true;  // a newer door's message this viewer does not know
    }
  }

  int fd_;
  pc::wire::Reader reader_;
  pc::wire::Picture picture_;
  bool greeted_ = false;
};

}  // namespace

AttachEnd Attach(const NodeSocket& node, std::string* error) {
  const int fd = pc::console::ConnectConsole(node.path);
  if (fd < 0) {
    *error = "node " + std::to_string(node.node) + " has no console at " + node.path;
    return AttachEnd::kNoConsole;
  }
  if (!pc::term::Start(error)) {
    close(fd);
    return AttachEnd::kNoTerminal;
  }
  Session session(fd);
  AttachEnd end = AttachEnd::kCallEnded;
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    // An interrupted wait goes on with revents still zero from the initialiser, so a resize that
    // caused it is picked up below.
    if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
    // Tests for any event, not just POLLIN: a hangup or error also leads to the read, whose result
    // then ends the loop.
    if (fds[0].revents != 0 && !session.TakeFromDoor()) break;
    // A resize reaches curses as a key, and is drawn at once.
    const bool resized = pc::term::TakeResize();
    if ((fds[1].revents != 0 || resized) && !session.PassKeys()) {
      end = AttachEnd::kDetached;
      break;
    }
  }
  // Comes before returning, since the caller prints its closing message on the ordinary terminal.
  pc::term::Stop();
  close(fd);
  if (end == AttachEnd::kCallEnded && !session.greeted()) {
    *error = node.path + " is not a door's console";
    return AttachEnd::kNoConsole;
  }
  return end;
}

}  // namespace sysop
