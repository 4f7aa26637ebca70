// Compiled without instruction-set flags, like the rest of net/tcp/.
#include "net/tcp/socket_options.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstddef>

namespace skarvel::net {

void EnableKeepAlive(int fd) {
  const int on = 1, idle = kKeepAliveIdleSeconds, interval = kKeepAliveIntervalSeconds, probes = kKeepAliveProbes;
  // TCP_USER_TIMEOUT counts in milliseconds, the keepalive options in seconds: 60 + 10 x 6 gives
  // 120 s, so 120000 is passed.
  const unsigned user_timeout = 1000u * static_cast<unsigned>(idle + interval * probes);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
  ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout, sizeof user_timeout);
}

std::optional<std::chrono::milliseconds> SinceDataArrived(int fd) {
  tcp_info info{};
  socklen_t size = sizeof info;
  // The kernel sets size to the bytes it filled in, which can be fewer than this struct has.
  // Without the check, a field it left out would keep its initial 0 and read as data that arrived
  // just now.
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
      size < offsetof(tcp_info, tcpi_last_data_recv) + sizeof info.tcpi_last_data_recv)
    return std::nullopt;
  return std::chrono::milliseconds(info.tcpi_last_data_recv);
}

}  // namespace skarvel::net
