#include "platform/lines/tty_endpoint.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>

#include "platform/lines/quiet_thread.h"
#include "platform/lines/tty_settings.h"
#include "platform/uart_regs.h"

namespace pc::lines {
namespace {

struct ModemBit {
  int tiocm;
  uint8_t msr;
};
constexpr std::array<ModemBit, 4> kInputs = {{
    {TIOCM_CTS, uart::kMsrCts},
    {TIOCM_DSR, uart::kMsrDsr},
    {TIOCM_RNG, uart::kMsrRi},
    {TIOCM_CD, uart::kMsrDcd},
}};
constexpr std::array<ModemBit, 2> kOutputs = {{
    {TIOCM_DTR, uart::kMcrDtr},
    {TIOCM_RTS, uart::kMcrRts},
}};
constexpr int kWatchedInputs = TIOCM_CTS | TIOCM_DSR | TIOCM_RNG | TIOCM_CD;
constexpr auto kKickInterval = std::chrono::milliseconds(10);

int ToTiocm(uint8_t mcr_bits) {
  int bits = 0;
  for (const ModemBit& b : kOutputs) {
    if (mcr_bits & b.msr) bits |= b.tiocm;
  }
  return bits;
}

// The signal that interrupts a watcher's TIOCMIWAIT when the line stops. Its handler
// does nothing; the interruption is all that is wanted.
int KickSignal() {
  static const int signal_number = [] {
    int number = SIGRTMIN + 5;
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    sigaction(number, &action, nullptr);  // no SA_RESTART: the ioctl must return
    return number;
  }();
  return signal_number;
}

}  // namespace

std::unique_ptr<TtyEndpoint> TtyEndpoint::Open(const std::string& path, std::string* error) {
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  termios saved{};
  if (tcgetattr(fd, &saved) != 0) {
    *error = path + " is not a terminal device";
    close(fd);
    return nullptr;
  }
  termios raw = saved;
  SetTermiosRaw(raw);
  tcsetattr(fd, TCSANOW, &raw);
  auto endpoint = std::unique_ptr<TtyEndpoint>(new TtyEndpoint(fd, saved));
  int bits = 0;
  endpoint->has_modem_lines_ = ioctl(fd, TIOCMGET, &bits) == 0;
  return endpoint;
}

TtyEndpoint::~TtyEndpoint() {
  Release();
}

ssize_t TtyEndpoint::Read(uint8_t* data, size_t size) {
  ssize_t n;
  do {
    n = read(fd_, data, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

ssize_t TtyEndpoint::Write(const uint8_t* data, size_t size) {
  ssize_t n;
  do {
    n = write(fd_, data, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

uint8_t TtyEndpoint::ModemInputs() {
  int bits = 0;
  if (!has_modem_lines_ || ioctl(fd_, TIOCMGET, &bits) != 0) return kCallerPresent;
  uint8_t msr = 0;
  for (const ModemBit& b : kInputs) {
    if (bits & b.tiocm) msr |= b.msr;
  }
  return msr;
}

void TtyEndpoint::ModemOutputs(uint8_t rose, uint8_t fell) {
  if (int up = ToTiocm(rose)) ioctl(fd_, TIOCMBIS, &up);
  if (int down = ToTiocm(fell)) ioctl(fd_, TIOCMBIC, &down);
}

void TtyEndpoint::Settings(uint16_t divisor, uint8_t lcr) {
  termios settings{};
  if (tcgetattr(fd_, &settings) != 0) return;
  SetTermiosSpeed(settings, divisor);
  SetTermiosFraming(settings, lcr);
  tcsetattr(fd_, TCSANOW, &settings);
}

void TtyEndpoint::Break(bool on) {
  ioctl(fd_, on ? TIOCSBRK : TIOCCBRK);
}

void TtyEndpoint::WatchModemInputs(std::function<void()> changed) {
  if (!has_modem_lines_ || watcher_.joinable()) return;
  changed_ = std::move(changed);
  KickSignal();
  watcher_ = StartQuietThread([this] { Watch(); });
}

void TtyEndpoint::Watch() {
  sigset_t kick;
  sigemptyset(&kick);
  sigaddset(&kick, KickSignal());
  pthread_sigmask(SIG_UNBLOCK, &kick, nullptr);
  while (!stop_watching_.load()) {
    if (ioctl(fd_, TIOCMIWAIT, kWatchedInputs) == 0) {
      changed_();
    } else if (errno != EINTR) {
      break;  // the driver cannot wait for changes; the state read at the start stays
    }
  }
  std::lock_guard lock(watcher_mutex_);
  watcher_exited_ = true;
  watcher_exited_cv_.notify_all();
}

void TtyEndpoint::StopWatching() {
  if (!watcher_.joinable()) return;
  stop_watching_.store(true);
  // The kick may land just before the watcher enters its wait, so it is repeated
  // until the watcher has gone.
  std::unique_lock lock(watcher_mutex_);
  while (!watcher_exited_) {
    pthread_kill(watcher_.native_handle(), KickSignal());
    watcher_exited_cv_.wait_for(lock, kKickInterval);
  }
  lock.unlock();
  watcher_.join();
}

void TtyEndpoint::Release() {
  StopWatching();
  if (fd_ < 0) return;
  // The device's own settings come back, but closing it must not drop DTR: the
  // caller stays connected after the door unless the door hung up itself.
  termios restored = saved_;
  restored.c_cflag &= ~HUPCL;
  tcsetattr(fd_, TCSANOW, &restored);
  close(fd_);
  fd_ = -1;
}

}  // namespace pc::lines
