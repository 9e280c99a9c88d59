// Time as the emulated devices see it, for what a UART does after some character
// times (the FIFO time-out): either real time, with a timer thread, or a virtual time
// that tests advance by hand.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace pc::hw {

class DeviceClock {
 public:
  using Duration = std::chrono::nanoseconds;

  // A device with a deadline. OnDeadline runs on the clock's thread (real time) or in
  // the caller of Advance (virtual time), never under the clock's lock, so it may
  // take its device lock and arm again.
  class Client {
   public:
    virtual void OnDeadline() = 0;

   protected:
    ~Client() = default;
  };

  virtual ~DeviceClock() = default;
  virtual Duration Now() = 0;
  // Sets or replaces the client's deadline.
  void Arm(Client* client, Duration deadline);
  void Disarm(Client* client);
  virtual bool IsVirtual() const = 0;
  // Ends the clock's own work; deadlines no longer fall due.
  virtual void Stop() {}

 protected:
  struct Entry {
    Client* client;
    Duration deadline;
  };
  // Removes and returns the earliest client due at `now`, or nullptr. Caller holds
  // mutex_.
  Client* TakeDue(Duration now);
  Duration EarliestLocked() const;
  virtual void Rearmed() {}

  std::mutex mutex_;
  std::vector<Entry> entries_;
};

// Real time, with a thread that sleeps until the earliest deadline, started when the
// first deadline is armed.
class RealClock final : public DeviceClock {
 public:
  RealClock();
  ~RealClock() override;
  Duration Now() override;
  bool IsVirtual() const override { return false; }
  void Stop() override;

 private:
  void Rearmed() override;
  void Run();

  const std::chrono::steady_clock::time_point epoch_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::once_flag started_;
  std::thread thread_;
};

// A clock that stands still until Advance moves it, running what falls due.
class VirtualClock final : public DeviceClock {
 public:
  Duration Now() override;
  bool IsVirtual() const override { return true; }
  void Advance(Duration by);

 private:
  Duration now_{0};
};

}  // namespace pc::hw
