// Fan-out benchmark: one message stream broadcast to many WebSocket viewers on
// loopback, through the real server, channel and Registry.
//
//   fanout_bench [viewers=1000] [messages=2000] [stalled=0] [payload_bytes=200]
//
// Reports messages delivered per second (message x viewer deliveries) and the
// p50/p99 latency from the broadcast call to the frame being read by a viewer.
// Stalled viewers connect but never read; each is dropped on its first late write.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/console.h"
#include "core/process_control.h"
#include "messages/live_channel.h"
#include "net/http_server.h"
#include "net/ws_codec.h"
#include "util/json_text.h"

using namespace kvt;

namespace {

// Microseconds since the steady clock's epoch. The broadcaster stamps sentUs with this function
// and the reader thread subtracts from it in the same process, so the epoch cancels out and only
// the elapsed time is left.
double now_us() {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Answers every plain HTTP request with 404. The viewers only open the /ws upgrade, and the server
// is given the LiveChannel alongside this handler for that path.
class NotFound final : public HttpHandler {
 public:
  void handle(HttpExchange& exchange) override { exchange.send_error(404); }
};

// Opens a loopback TCP connection and sends a minimal upgrade request as a viewer. It returns -1
// only when connect fails; a failed socket() call also ends there, because connecting on -1 fails.
int connect_viewer(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
  const std::string request =
      "GET /ws?role=viewer HTTP/1.1\r\nUpgrade: websocket\r\nSec-WebSocket-Key: x\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string head;
  char c;
  while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) head.push_back(c);
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  const int viewers = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int messages = argc > 2 ? std::atoi(argv[2]) : 2000;
  const int stalled = argc > 3 ? std::atoi(argv[3]) : 0;
  const int payload_bytes = argc > 4 ? std::atoi(argv[4]) : 200;

  // Raises the soft descriptor limit to the hard limit. Each viewer costs two descriptors in this
  // one process, the client end and the server's accepted end, so 1000 viewers need over 2000.
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
  // Console prints go to a callback that discards them, so server output does not mix with the
  // report.
  ScopedConsoleCapture quiet([](const std::string&) {});

  // All four registry files go under /tmp, away from any real data folder.
  RegistryOptions options;
  options.runtime_file = "/tmp/kvt-bench-live.json";
  options.runtime_previous_file = "/tmp/kvt-bench-live-prev.json";
  options.result_file = "/tmp/kvt-bench-results.json";
  options.result_previous_file = "/tmp/kvt-bench-results-prev.json";
  Registry registry(options);
  LiveChannel channel(registry);
  NotFound http;
  // Port 0 lets the kernel pick a free port; server.port() reads back the chosen one.
  ThreadedServer server("127.0.0.1", 0, http, channel);
  std::thread serving([&] { server.serve_forever(); });

  const int total = viewers + stalled;
  std::vector<int> readers;
  std::vector<int> idle;
  for (int i = 0; i < total; ++i) {
    int fd = connect_viewer(server.port());
    if (fd < 0) {
      std::fprintf(stderr, "connect %d failed\n", i);
      return 1;
    }
    (i < viewers ? readers : idle).push_back(fd);
  }
  // Let every welcome burst land, then drain it.
  std::this_thread::sleep_for(std::chrono::seconds(2));

  // Only reading sockets are watched, so the stalled sockets' buffers fill until the server drops
  // them.
  int epoll = ::epoll_create1(EPOLL_CLOEXEC);
  std::map<int, std::string> buffers;
  for (int fd : readers) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
    buffers[fd];
  }
  std::atomic<long long> delivered{0};
  std::atomic<bool> stop{false};
  std::vector<double> latencies;
  // Sized for every expected delivery, so the reader thread does not reallocate mid-run. For
  // example, 1000 × 2000 gives 2,000,000 doubles, which is 16 MB.
  latencies.reserve(static_cast<size_t>(viewers) * messages);
  std::thread reader([&] {
    epoll_event events[256];
    char chunk[65536];
    while (!stop) {
      // The 100 ms timeout lets the thread see `stop` even when no data arrives.
      int n = ::epoll_wait(epoll, events, 256, 100);
      for (int i = 0; i < n; ++i) {
        int fd = events[i].data.fd;
        ssize_t got = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got <= 0) continue;
        std::string& buffer = buffers[fd];
        buffer.append(chunk, static_cast<size_t>(got));
        size_t offset = 0;
        while (true) {
          auto decoded = ws_decode_frame(std::string_view(buffer).substr(offset));
          if (!decoded.frame) break;
          offset += decoded.consumed;
          const std::string& payload = decoded.frame->payload;
          // Only frames carrying "sentUs" are counted, so other messages are not included in the
          // figures. The +9 skips the nine characters of "sentUs": to reach the number.
          auto at = payload.find("\"sentUs\":");
          if (at != std::string::npos) {
            latencies.push_back(now_us() - std::strtod(payload.c_str() + at + 9, nullptr));
            ++delivered;
          }
        }
        buffer.erase(0, offset);
      }
    }
  });

  const std::string pad(static_cast<size_t>(payload_bytes), 'x');
  const double started = now_us();
  for (int i = 0; i < messages; ++i) {
    Json message = Json::object();
    message["type"] = "score_update";
    message["seq"] = i;
    message["pad"] = pad;
    message["sentUs"] = now_us();
    registry.broadcast(message);
  }
  const double sent_seconds = (now_us() - started) / 1e6;
  // Counts only reading viewers. For example, 1000 viewers × 2000 messages = 2,000,000.
  const long long expected = static_cast<long long>(viewers) * messages;
  // Waits at most 30 s after sending ends. On timeout the report shows fewer delivered than
  // expected.
  const double wait_until = now_us() + 30e6;
  while (delivered < expected && now_us() < wait_until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const double all_seconds = (now_us() - started) / 1e6;
  stop = true;
  reader.join();

  std::sort(latencies.begin(), latencies.end());
  auto percentile = [&](double p) {
    // Takes the element at floor(p × (n − 1)). With n = 2,000,000 and p = 0.99, that is index
    // 1,979,999.
    return latencies.empty() ? 0.0 : latencies[static_cast<size_t>(p * (latencies.size() - 1))];
  };
  std::printf("viewers=%d stalled=%d messages=%d payload=%dB\n", viewers, stalled, messages, payload_bytes);
  std::printf("broadcast loop: %.2f s (%.0f broadcasts/s)\n", sent_seconds, messages / sent_seconds);
  std::printf("delivered %lld of %lld in %.2f s: %.0f deliveries/s\n", delivered.load(), expected, all_seconds,
              delivered / all_seconds);
  std::printf("latency p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", percentile(0.5) / 1000, percentile(0.99) / 1000,
              latencies.empty() ? 0.0 : latencies.back() / 1000);
  server.shutdown();
  serving.join();
  // Ends without running static destructors, as main.cpp does, while connection threads may still
  // be running.
  kvt::end_process(0);
}
