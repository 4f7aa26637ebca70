// Options of the TCP connections between masters, workers and clients: keepalive,
// so that a peer whose host is gone ends the connection, and when the peer last
// sent anything.
#pragma once

#include <chrono>
#include <optional>

namespace skarvel::net {

// A connection idle this long is probed every interval; after count probes without
// an answer it fails. Unacknowledged data fails it after the same total time.
inline constexpr int kKeepAliveIdleSeconds = 60;
inline constexpr int kKeepAliveIntervalSeconds = 10;
inline constexpr int kKeepAliveProbes = 6;

// Best effort: without these the connection works all the same, it only notices a
// host that is gone later.
void EnableKeepAlive(int fd);

// How long ago the last bytes arrived from the peer, as the kernel counts them:
// data that is still on its way into a long frame counts too. Nothing when the
// kernel does not say.
std::optional<std::chrono::milliseconds> SinceDataArrived(int fd);

}  // namespace skarvel::net
