// A line over host descriptors (sockets, standard input and output, serial devices):
// moves the caller's bytes between its Endpoint and the UART on the main line, in the
// idle wait, with no thread of its own.
//
// Transmit: TrySend puts the byte into a ring. The ring is written, one system call a
// batch, each time the idle wait is about to sleep, and at once when it holds
// kSendMark bytes (so a long flood does not wait for the door to go idle). A line that
// has been quiet (nothing waited for the host when the idle wait last slept, or since
// the call came) writes once as soon as kQuietSendMark bytes wait: the caller sees the
// start of a screen while the door is still drawing the rest of it. When the
// host takes no more, the idle wait watches for room (POLLOUT); when the ring is full
// TrySend refuses and LineReady follows once it has room, so THR stays busy as long
// as the caller cannot take more. Receive: the idle wait watches the input; when it is
// readable the line reads a batch, strips telnet and converts UTF-8 where the line
// asks for it, and puts the bytes into a second ring. The UART pulls from it as the
// program reads RBR (PullReceived); the line hands bytes over itself while the receive
// side has room. The rest waits in the host's buffers. Modem-control, settings and
// break requests are queued and carried out in order with the bytes sent before them.
//
// A paced line (",baud") keeps a thread of its own, blocked in poll() or sleeping
// until its character clock is due; so does a device's modem-line watcher, whose
// changes reach the idle wait through the line's waker.
//
// While no caller is there (before the call, after a hang-up) sent bytes are swallowed
// and carrier, DSR and CTS are down.
#pragma once

#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/idle.h"
#include "platform/line.h"
#include "platform/lines/byte_ring.h"
#include "platform/lines/bytes.h"
#include "platform/lines/endpoint.h"
#include "platform/lines/telnet.h"
#include "platform/lines/terminal_probe.h"
#include "platform/lines/utf8_line.h"
#include "platform/lines/waker.h"

namespace pc::lines {

struct StreamOptions {
  bool telnet = false;   // speak telnet on the wire
  bool utf8 = false;     // the caller's terminal speaks UTF-8
  bool probe = false;    // ask the caller's terminal whether it does, before the first byte
  bool paced = false;    // move characters at the divisor's rate, overruns and all
  size_t tx_buffer = 0;  // bytes that may wait for the host; 0 for the default
};

// Bytes that may wait between THR and a socket or pipe.
inline constexpr size_t kDefaultTxBuffer = 64 * 1024;
// Received bytes that may wait for the UART to take them.
inline constexpr size_t kRxBuffer = 16 * 1024;
// Input is not read while this many answers wait for a caller who does not read them.
inline constexpr size_t kOutBacklogLimit = 64 * 1024;
// Bytes waiting for the host that are written at once, without waiting for idle.
inline constexpr size_t kSendMark = 16 * 1024;
// Bytes after a quiet spell that are written at once. More than a key's echo (a
// backspace is three bytes, a cursor move some eight), which still leaves in one write
// when the door goes idle again.
inline constexpr size_t kQuietSendMark = 16;
// How long Detach goes on writing what the door sent before the caller is let go.
inline constexpr std::chrono::seconds kDetachFlushLimit{3};

class StreamLine final : public Line {
 public:
  StreamLine(std::unique_ptr<Endpoint> endpoint, StreamOptions options);
  ~StreamLine() override;

  void Attach(UartSide* uart) override;
  void Detach() override;
  bool TrySend(uint8_t byte) override;
  void ModemControl(uint8_t mcr) override;
  void LineSettings(uint16_t divisor, uint8_t lcr) override;
  void SetBreak(bool on) override;
  void ReceiveReady() override;
  bool PullReceived(uint8_t* byte, uint8_t* line_errors) override;

  Endpoint& endpoint() { return *endpoint_; }

 private:
  using Clock = std::chrono::steady_clock;
  struct Control {
    enum Kind { kModem, kSettings, kBreak } kind;
    uint8_t value;     // MCR, LCR or the break flag
    uint16_t divisor;  // kSettings
    uint64_t after;    // bytes pushed before the request
  };

  void Run();
  bool Step();
  void Sleep();
  bool WantInput() const;
  bool WantOutput() const;

  // On the main line: the idle wait watches the descriptors and runs Work.
  void StartOnMainLine();
  void StopOnMainLine();
  void Work();
  void WatchFor();
  void Ready(short revents, bool input, bool output);
  // Out of line: TrySend, which runs for every byte sent, then needs no frame.
  [[gnu::noinline]] void SendFromUart();
  // TrySend's rest: a refused byte, a mark reached, or a line off the main line.
  [[gnu::noinline]] bool AfterPush(uint64_t waiting);
  void SetQuiet(bool quiet);
  void IdleWork();
  bool NothingWaits() const;
  void WriteFailed();
  bool ExternalWork() const;
  std::optional<Clock::time_point> NextDeadline() const;

  bool ApplyControls();
  void Apply(const Control& control);
  bool Flush();
  bool FlushPaced();
  size_t WriteOut();
  size_t WriteDirect();
  void Encode(ByteSpan raw);
  void OweReady();
  bool Stage();
  bool Deliver();
  bool DeliverPaced();
  bool RxWaitOver();
  bool ReadInput();
  bool WatchModem();
  void CallerGone();
  void Queue(Control control);
  void ProbeCaller();

  const std::unique_ptr<Endpoint> endpoint_;
  const StreamOptions options_;
  const size_t send_mark_;
  UartSide* uart_ = nullptr;
  std::thread thread_;  // a paced line's
  Waker waker_;
  ByteRing tx_;
  ByteRing rx_ring_;
  // The ring's consumers (the line's Receive path, the UART's pulls) take turns.
  std::mutex rx_take_mutex_;

  // Shared between the UART and a paced line's thread or the modem-line watcher.
  std::atomic<bool> up_{false};          // a caller is there: TrySend keeps the byte
  std::atomic<bool> tx_refused_{false};  // TrySend said no: LineReady is owed
  std::atomic<bool> want_room_{false};   // waiting for the UART's receive side
  std::atomic<bool> rx_waiting_{false};  // waiting for the UART to empty rx_ring_
  std::atomic<bool> modem_changed_{false};
  std::atomic<bool> stop_{false};
  std::mutex control_mutex_;
  std::deque<Control> controls_;
  std::atomic<bool> controls_pending_{false};
  uint8_t last_mcr_seen_ = 0;
  uint16_t last_divisor_seen_ = 0;
  uint8_t last_lcr_seen_ = 0;
  bool settings_seen_ = false;

  // Attach and Detach may run on different threads.
  std::mutex attach_mutex_;
  std::condition_variable attach_done_;
  bool attaching_ = false;
  bool released_ = false;

  // Set when the line runs on the main line; its watches there.
  bool on_main_line_ = false;
  WatchId wake_watch_ = 0, input_watch_ = 0, output_watch_ = 0;
  IdleWorkId idle_work_ = 0;
  bool in_uart_call_ = false;  // writing from TrySend: the UART is not called back
  bool quiet_ = false;         // nothing has waited for the host since the last sleep
  // Bytes waiting at which TrySend goes out of line (AfterPush): the mark in force on
  // the main line; 0 off it, where every byte wakes the line's thread.
  uint64_t act_at_ = 0;

  // The state of the thread that moves the bytes (the main line, or the paced line's).
  bool connected_ = false;
  bool stopping_ = false;
  bool finished_ = false;
  bool input_ready_ = false;
  bool output_blocked_ = false;
  bool end_of_input_ = false;
  uint8_t mcr_ = 0;
  Clock::time_point flush_deadline_{};
  std::chrono::nanoseconds char_time_{0};
  bool tx_in_flight_ = false;
  Clock::time_point tx_free_at_{};
  Clock::time_point rx_next_at_{};
  TelnetProtocol telnet_;
  bool utf8_ = false;  // the caller's terminal speaks UTF-8, as set or as probed
  LateReports late_reports_;
  Utf8ToCp437 utf8_in_;
  Bytes out_;  // encoded bytes for the host, from out_pos_ on
  size_t out_pos_ = 0;
  Bytes rx_stage_;  // decoded bytes for rx_ring_, from rx_stage_pos_ on
  size_t rx_stage_pos_ = 0;
  Bytes scratch_;
  std::unique_ptr<uint8_t[]> read_buffer_;  // what one read takes from the host
};

}  // namespace pc::lines
