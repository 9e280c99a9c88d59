// pc::MakeLine: a ZVPC_COMn setting to a line backend.
#include <memory>

#include "platform/lines/connect_endpoint.h"
#include "platform/lines/line_setting.h"
#include "platform/lines/lines.h"
#include "platform/lines/socket_endpoints.h"
#include "platform/lines/stdio_endpoint.h"
#include "platform/lines/stream_line.h"
#include "platform/lines/tty_endpoint.h"

namespace pc {
namespace {

using lines::LineKind;

// A telnet kind shares the endpoint of its plain counterpart, since StreamLine handles the
// protocol when MakeLine sets the telnet option. Null means failure, with the reason in *error.
std::unique_ptr<lines::Endpoint> OpenEndpoint(const lines::LineSetting& setting,
                                              std::string* error) {
  switch (setting.kind) {
    case LineKind::kTcpListen:
    case LineKind::kTelnetListen:
      return lines::ListenEndpoint::Open(setting.host, setting.port, error);
    case LineKind::kTcpConnect:
    case LineKind::kTelnetConnect:
      return lines::ConnectEndpoint::Open(setting.host, setting.port, error);
    case LineKind::kFd:
    case LineKind::kTelnetFd:
      return lines::InheritedEndpoint::Open(setting.fd, error);
    case LineKind::kStdio:
      return std::make_unique<lines::StdioEndpoint>();
    case LineKind::kTty:
      return lines::TtyEndpoint::Open(setting.path, error);
  }
  return nullptr;
}

}  // namespace

// The StreamLine owns the endpoint once it is made. Messages collect in a local string because
// ListenEndpoint and InheritedEndpoint write through their error pointer unchecked, while `error`
// here may be null.
std::unique_ptr<Line> MakeLine(std::string_view setting, std::string* error) {
  std::string message;
  std::optional<lines::LineSetting> parsed = lines::ParseLineSetting(setting, &message);
  std::unique_ptr<lines::Endpoint> endpoint;
  if (parsed) {
    endpoint = OpenEndpoint(*parsed, &message);
    // The parser's messages already quote the setting, so only a failure to open gets it put in
    // front.
    if (!endpoint) message = "line \"" + std::string(setting) + "\": " + message;
  }
  if (!endpoint) {
    if (error) *error = message;
    return nullptr;
  }
  lines::StreamOptions options;
  options.telnet = parsed->kind == LineKind::kTelnetListen ||
                   parsed->kind == LineKind::kTelnetConnect || parsed->kind == LineKind::kTelnetFd;
  options.utf8 = parsed->utf8;
  options.probe = parsed->probe;
  options.paced = parsed->paced;
  // On a paced tty this changes the buffer size only: TxLimit in StreamLine still gives 1.
  if (parsed->kind == LineKind::kTty) options.tx_buffer = lines::kTtyTxBuffer;
  return std::make_unique<lines::StreamLine>(std::move(endpoint), options);
}

// Any other line or endpoint fails one of the casts and gives 0. The port was read at binding, so
// it remains available after the listener closes.
uint16_t ListeningPort(Line& line) {
  auto* stream = dynamic_cast<lines::StreamLine*>(&line);
  auto* listen = stream ? dynamic_cast<lines::ListenEndpoint*>(&stream->endpoint()) : nullptr;
  return listen ? listen->port() : 0;
}

}  // namespace pc
