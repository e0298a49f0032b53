// The page of a live session, served to a browser on this machine. Every
// request must carry the run's token and name this server in its Host
// header; nothing in a request is used as a path.
#pragma once

#include <memory>
#include <string>

#include "dravelon/errors.h"
#include "frames/live_session.h"

namespace dravelon::tool {

struct WatchServerOptions {
  std::string listen = "127.0.0.1";
  int port = 0;  // 0: a free one
  std::string token;
  std::string out;  // where the page's button saves the best frames; "" for nowhere
};

// 32 hex digits from the system's random source.
std::string MakeWatchToken();

// Whether a request's Host header names the server at `listen`:`port`
// (loopback also by "localhost"; a wildcard address by any IP literal), so
// a page of another site whose name was pointed here is refused.
bool HostIsOurs(const std::string& host, const std::string& listen, int port);

class WatchServer {
 public:
  WatchServer(LiveSession& session, WatchServerOptions options);
  ~WatchServer();
  WatchServer(const WatchServer&) = delete;
  WatchServer& operator=(const WatchServer&) = delete;

  // Binds and starts serving on a thread of its own; throws InputError when
  // the address cannot be bound.
  void Start();
  void Stop();
  int port() const { return port_; }
  // http://127.0.0.1:PORT/?token=TOKEN
  std::string Url() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  WatchServerOptions options_;
  int port_ = 0;
};

}  // namespace dravelon::tool
