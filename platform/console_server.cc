// The console server. Clients are non-blocking sockets served on the main line: a
// client's changes are built only once its previous ones have been written, so a slow
// client sees fewer, larger frames and never holds the door; one that takes nothing
// for kStallLimit, sends what is not a key message or hangs up is dropped.

#include "platform/console_server.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "platform/bios.h"
#include "platform/console.h"
#include "platform/console_protocol.h"
#include "platform/cp437.h"
#include "platform/idle.h"
#include "platform/keyboard_queue.h"
#include "platform/video_state.h"

namespace pc::console {
namespace {

using Clock = std::chrono::steady_clock;

// Client input is looked at no more often than this between idle waits.
constexpr auto kInputInterval = std::chrono::milliseconds(5);
// A client whose pending bytes have not moved for this long has stopped reading.
constexpr auto kStallLimit = std::chrono::seconds(5);
constexpr int kListenBacklog = 8;
constexpr size_t kReadChunk = 4096;
// What the kernel holds for one client: several full screens, so a client that reads
// slowly still sees every frame, while one that has stopped is found soon.
constexpr int kClientSendBuffer = 64 * 1024;
constexpr uint8_t kCursorHiddenBit = 0x20;
constexpr std::string_view kEndedText = "The call has ended.";
constexpr mode_t kPermissionBits = 0777;

struct Client {
  int fd = -1;
  std::string out;
  size_t sent = 0;
  wire::Picture seen;
  wire::Reader in;
  bool info_due = false;
  // Keys sent but not yet queued: like a scripted keyboard's, they wait while the
  // keyboard queue is full, and the client is not read meanwhile.
  std::string keys;
  Clock::time_point stuck_since{};
  bool stuck = false;
  WatchId watch = 0;  // the idle wait's watch of fd
};

struct Server {
  int listen_fd = -1;
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  std::vector<std::unique_ptr<Client>> clients;
  std::vector<std::pair<std::string, std::string>> info;
  time_t started = 0;
  WatchId listen_watch = 0;
  uint32_t frame_tick = 0;  // the tick of the last frame
  uint32_t wake_tick = 0;   // the tick the idle wait was last asked to wake at
  Clock::time_point last_input{};
} server;

wire::Picture CurrentPicture() {
  wire::Picture p;
  p.columns = kScreenCols;
  p.rows = ScreenRows();
  p.cursor_column = video::CursorColumn();
  p.cursor_row = video::CursorRow();
  p.cursor_hidden = (GetCursorShape().start & kCursorHiddenBit) != 0;
  const uint8_t* cells = video::Cells();
  p.cells.assign(cells, cells + static_cast<size_t>(p.rows) * video::kBytesPerRow);
  return p;
}

std::string Utf8FromCp437(std::string_view text) {
  std::string out;
  for (char c : text) AppendUtf8(out, Cp437ToUnicode(static_cast<uint8_t>(c)));
  return out;
}

std::string InfoText() {
  std::vector<std::pair<std::string, std::string>> fields;
  for (const auto& [key, value] : server.info) fields.emplace_back(key, Utf8FromCp437(value));
  fields.emplace_back("started", std::to_string(server.started));
  return wire::InfoMessage(fields);
}

void Close(Client& c) {
  if (c.fd < 0) return;
  StopWatching(c.watch);
  close(c.fd);
  c.fd = -1;
}

bool KeysWaiting(const Client& c) {
  return c.keys.size() > 1 || (c.keys.size() == 1 && c.keys[0] != 0);
}

// What the idle wait watches a client for: its keys while none wait for the keyboard,
// and room to write while bytes are pending.
void Rewatch(const Client& c) {
  if (c.fd < 0) return;
  SetWatchEvents(c.watch,
                 static_cast<short>((KeysWaiting(c) ? 0 : POLLIN) | (c.out.empty() ? 0 : POLLOUT)));
}

void DropClosed() {
  std::erase_if(server.clients, [](const std::unique_ptr<Client>& c) { return c->fd < 0; });
}

// Writes what the socket takes now. A client that has taken nothing for kStallLimit
// is closed.
void Flush(Client& c, Clock::time_point now) {
  while (c.sent < c.out.size()) {
    ssize_t n = send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
    if (n > 0) {
      c.sent += static_cast<size_t>(n);
      c.stuck = false;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    Close(c);
    return;
  }
  if (c.sent == c.out.size()) {
    c.out.clear();
    c.sent = 0;
    c.stuck = false;
  } else if (!c.stuck) {
    c.stuck = true;
    c.stuck_since = now;
  } else if (now - c.stuck_since >= kStallLimit) {
    Close(c);
    return;
  }
  Rewatch(c);
}

// Queues the client's keys while the keyboard has room; a 0 waits for its scan code.
void FeedKeys(Client& c) {
  size_t at = 0;
  while (at < c.keys.size()) {
    const auto ascii = static_cast<uint8_t>(c.keys[at]);
    if (ascii == 0 && at + 1 == c.keys.size()) break;
    const uint8_t scan = ascii == 0 ? static_cast<uint8_t>(c.keys[at + 1]) : 0;
    if (!keyboard::TryPush(ascii, scan)) break;
    at += ascii == 0 ? 2 : 1;
  }
  c.keys.erase(0, at);
}

// Takes the key messages received so far while the keyboard has room for their keys;
// anything else closes the client.
void TakeMessages(Client& c) {
  FeedKeys(c);
  while (!KeysWaiting(c)) {
    auto message = c.in.Next();
    if (!message) break;
    if (message->type != wire::kKeys || message->payload.size() > wire::kMaxKeyPayload) {
      Close(c);
      return;
    }
    c.keys += message->payload;
    FeedKeys(c);
  }
  if (c.in.Announced() > wire::kMaxKeyPayload) return Close(c);
  Rewatch(c);
}

// Reads what the client sent, until its keys wait for room in the keyboard queue.
void ReadFrom(Client& c) {
  char buffer[kReadChunk];
  for (;;) {
    ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      Close(c);
      return;
    }
    c.in.Feed(std::string_view(buffer, static_cast<size_t>(n)));
    TakeMessages(c);
    if (c.fd < 0 || KeysWaiting(c)) return;  // read on once the door has taken them
  }
}

void OnClient(Client* c, short revents);

void Accept(Clock::time_point now) {
  for (;;) {
    const int fd = accept4(server.listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    if (static_cast<int>(server.clients.size()) >= kMaxClients) {
      close(fd);
      continue;
    }
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kClientSendBuffer, sizeof kClientSendBuffer);
    auto c = std::make_unique<Client>();
    c->fd = fd;
    c->watch = WatchDescriptor(fd, POLLIN, [client = c.get()](short r) { OnClient(client, r); });
    c->seen = CurrentPicture();
    c->out = wire::HelloMessage() + InfoText() + wire::ScreenMessage(c->seen);
    Flush(*c, now);
    if (c->fd >= 0) server.clients.push_back(std::move(c));
  }
}

// The idle wait saw the client: it sent keys or hung up, or has room for more.
void OnClient(Client* c, short revents) {
  if ((revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) && !KeysWaiting(*c)) ReadFrom(*c);
  if (c->fd >= 0 && (revents & POLLOUT)) Flush(*c, Clock::now());
  DropClosed();  // c is not used after this
}

void SendFrames(Clock::time_point now) {
  const wire::Picture picture = CurrentPicture();
  std::string info;
  for (auto& c : server.clients) {
    if (c->fd < 0) continue;
    if (c->out.empty()) {
      if (c->info_due) {
        if (info.empty()) info = InfoText();
        c->out += info;
        c->info_due = false;
      }
      c->out += wire::ChangesMessage(c->seen, picture);
      c->seen = picture;
    }
    Flush(*c, now);
  }
}

void PollClients() {
  std::vector<pollfd> fds;
  std::vector<Client*> polled;
  for (auto& c : server.clients) {
    if (KeysWaiting(*c)) continue;
    fds.push_back({c->fd, POLLIN, 0});
    polled.push_back(c.get());
  }
  if (fds.empty() || poll(fds.data(), fds.size(), 0) <= 0) return;
  for (size_t i = 0; i < fds.size(); ++i) {
    if (fds[i].revents != 0) ReadFrom(*polled[i]);
  }
}

// An existing socket file is replaced only when nobody answers on it.
bool ClearStaleSocket(const std::string& path, std::string* error) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return true;
  if (!S_ISSOCK(info.st_mode)) {
    *error = "ZVPC_CONSOLE: " + path + " exists and is not a socket";
    return false;
  }
  const int probe = ConnectConsole(path);
  if (probe >= 0) {
    close(probe);
    *error = "ZVPC_CONSOLE: a running door already serves " + path;
    return false;
  }
  unlink(path.c_str());
  return true;
}

bool Fail(std::string* error, const std::string& what) {
  *error = "ZVPC_CONSOLE: " + what + ": " + std::strerror(errno);
  if (server.listen_fd >= 0) close(server.listen_fd);
  server.listen_fd = -1;
  return false;
}

// The socket file is made with its mode (through the umask, so no chmod by name can
// be led elsewhere by a link put in its place) and given its group without following
// links; nobody can connect before listen(), which comes after both.
bool BindAndSetMode(const ServeSpec& serve, const sockaddr_un& address, std::string* error) {
  const mode_t old_mask = umask(~serve.mode & kPermissionBits);
  const int bound =
      bind(server.listen_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  umask(old_mask);
  if (bound != 0) return Fail(error, "cannot listen on " + serve.path);
  if (serve.group != static_cast<gid_t>(-1) &&
      lchown(serve.path.c_str(), static_cast<uid_t>(-1), serve.group) != 0) {
    unlink(serve.path.c_str());
    return Fail(error, "cannot give " + serve.path + " its group");
  }
  struct stat info {};
  if (lstat(serve.path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) {
    return Fail(error, serve.path + " is not the socket just made");
  }
  server.device = info.st_dev;
  server.inode = info.st_ino;
  return true;
}

bool ParseMode(std::string_view text, mode_t* mode) {
  if (text.empty() || text.size() > 4) return false;
  mode_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '7') return false;
    value = value * 8 + static_cast<mode_t>(c - '0');
  }
  *mode = value & kPermissionBits;
  return true;
}

bool ParseGroup(const std::string& text, gid_t* group) {
  char* end = nullptr;
  const long number = std::strtol(text.c_str(), &end, 10);
  if (!text.empty() && *end == '\0' && number >= 0) {
    *group = static_cast<gid_t>(number);
    return true;
  }
  const struct group* entry = getgrnam(text.c_str());
  if (entry == nullptr) return false;
  *group = entry->gr_gid;
  return true;
}

bool ParseOption(std::string_view option, ServeSpec* serve, std::string* error) {
  if (option.starts_with("mode=")) {
    if (ParseMode(option.substr(5), &serve->mode)) return true;
    *error = "ZVPC_CONSOLE: mode \"" + std::string(option.substr(5)) + "\" is not an octal mode";
    return false;
  }
  if (option.starts_with("group=")) {
    if (ParseGroup(std::string(option.substr(6)), &serve->group)) return true;
    *error = "ZVPC_CONSOLE: \"" + std::string(option.substr(6)) + "\" is no group";
    return false;
  }
  *error = "ZVPC_CONSOLE: unknown option \"" + std::string(option) + "\"";
  return false;
}

}  // namespace

bool ParseSpec(std::string_view value, ServeSpec* serve, std::string* error) {
  constexpr std::string_view kUnix = "unix:";
  if (!value.starts_with(kUnix)) {
    *error = "ZVPC_CONSOLE: \"" + std::string(value) + "\" is not unix:PATH";
    return false;
  }
  value.remove_prefix(kUnix.size());
  const size_t comma = value.find(',');
  serve->path = std::string(value.substr(0, comma));
  if (serve->path.empty() || serve->path.size() >= sizeof(sockaddr_un::sun_path)) {
    *error = "ZVPC_CONSOLE: the socket path is empty or longer than " +
             std::to_string(sizeof(sockaddr_un::sun_path) - 1) + " bytes";
    return false;
  }
  std::string_view options = comma == std::string_view::npos ? "" : value.substr(comma + 1);
  while (!options.empty()) {
    const size_t next = options.find(',');
    if (!ParseOption(options.substr(0, next), serve, error)) return false;
    options = next == std::string_view::npos ? "" : options.substr(next + 1);
  }
  return true;
}

bool StartServer(const ServeSpec& serve, std::string* error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, serve.path.c_str(), serve.path.size() + 1);
  if (!ClearStaleSocket(serve.path, error)) return false;
  server.listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (server.listen_fd < 0) return Fail(error, "cannot make a socket");
  if (!BindAndSetMode(serve, address, error)) return false;
  if (listen(server.listen_fd, kListenBacklog) != 0) {
    unlink(serve.path.c_str());
    return Fail(error, "cannot listen on " + serve.path);
  }
  server.path = serve.path;
  server.started = std::time(nullptr);
  server.listen_watch =
      WatchDescriptor(server.listen_fd, POLLIN, [](short) { Accept(Clock::now()); });
  return true;
}

int ConnectConsole(const std::string& path) {
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) return -1;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void RemoveStaleSocket(const std::string& path) {
  struct stat info {};
  if (path.empty() || lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return;
  const int probe = ConnectConsole(path);
  if (probe >= 0) {
    close(probe);
    return;
  }
  unlink(path.c_str());
}

void StopServer() {
  if (server.listen_fd < 0) return;
  const wire::Picture picture = CurrentPicture();
  std::string ended;
  wire::AppendMessage(ended, wire::kEnded, kEndedText);
  for (auto& c : server.clients) {
    if (c->fd < 0) continue;
    if (c->out.empty()) c->out = wire::ChangesMessage(c->seen, picture);
    c->out += ended;
    Flush(*c, Clock::now());  // once, without waiting: the door is ending
    Close(*c);
  }
  server.clients.clear();
  StopWatching(server.listen_watch);
  close(server.listen_fd);
  server.listen_fd = -1;
  struct stat info {};
  if (lstat(server.path.c_str(), &info) == 0 && info.st_dev == server.device &&
      info.st_ino == server.inode) {
    unlink(server.path.c_str());
  }
}

bool ServerRunning() {
  return server.listen_fd >= 0;
}

int ClientCount() {
  return static_cast<int>(server.clients.size());
}

void SetCallInfo(std::vector<std::pair<std::string, std::string>> fields) {
  if (fields == server.info) return;
  server.info = std::move(fields);
  for (auto& c : server.clients) c->info_due = true;
}

void Pump(bool ring_bell) {
  if (server.clients.empty()) return;
  const auto now = Clock::now();
  for (auto& c : server.clients) {
    if (ring_bell) wire::AppendMessage(c->out, wire::kBell, "");
    if (KeysWaiting(*c)) TakeMessages(*c);
  }
  // While the door is busy no idle wait looks at the clients; their keys are looked
  // for here, now and then.
  if (now - server.last_input >= kInputInterval) {
    server.last_input = now;
    PollClients();
  }
  const uint32_t tick = BiosTicks();
  if (tick != server.frame_tick) {
    server.frame_tick = tick;
    SendFrames(now);
  } else if (ring_bell) {
    for (auto& c : server.clients) Flush(*c, now);
  }
  // While a client watches, the idle wait ends at the next tick for the next frame.
  const uint32_t next = (tick + 1) % kTicksPerDay;
  if (next != server.wake_tick) {
    server.wake_tick = next;
    WakeAtTick(next);
  }
  DropClosed();
}

}  // namespace pc::console
