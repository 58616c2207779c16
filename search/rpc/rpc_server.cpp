#include "search/rpc/rpc_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <optional>
#include <string>

#include "platform/allocation_seam.h"
#include "platform/spare_room.h"
#include "search/rpc/connection.h"
#include "search/rpc/ndr.h"
#include "search/rpc/pdu.h"
#include "search/rpc/room_rule.h"

namespace search_rpc {

bool SearchServerHandler::RemoteUnusedText(const std::u16string&) { return false; }
bool SearchServerHandler::RemoteSearchZhuYin(const std::u16string&, int32_t, int32_t,
                                             TextReply*) { return false; }
bool SearchServerHandler::RemoteSearchPinYin(const std::u16string&, int32_t, int32_t,
                                             TextReply*) { return false; }
bool SearchServerHandler::RemoteUnusedSearch(int16_t, int16_t, uint8_t, int32_t, int32_t,
                                             TextReply*) { return false; }
bool SearchServerHandler::RemoteSearchOrder(const std::u16string&, uint8_t, int32_t, int32_t,
                                            TextReply*) { return false; }
bool SearchServerHandler::RemoteSearchWord(int16_t, int32_t, int32_t, int32_t, TextReply*) {
  return false;
}
bool SearchServerHandler::RemoteGetHeadBuff(int32_t, uint8_t, ByteReply*) { return false; }
bool SearchServerHandler::RemoteGetRecord(int32_t, TextReply*) { return false; }
bool SearchServerHandler::RemoteGetImageBuffHeader(int32_t, ByteReply*) { return false; }
bool SearchServerHandler::RemoteGetImageBuff(int32_t, ByteReply*) { return false; }
bool SearchServerHandler::RemoteSearchStroke(int16_t, uint8_t, int32_t, int32_t, TextReply*) {
  return false;
}
bool SearchServerHandler::RemoteGetVoiceBuff(const std::u16string&, ByteReply*) { return false; }
bool SearchServerHandler::RemoteSearchRadStroke(int16_t, int16_t, int16_t, uint8_t, int32_t,
                                                int32_t, TextReply*) { return false; }
bool SearchServerHandler::RemoteGetJapanVoice(int16_t, TextReply*) { return false; }
bool SearchServerHandler::RemoteSearchYinDu(const std::u16string&, int32_t, int32_t,
                                            TextReply*) { return false; }
bool SearchServerHandler::RemoteSearchXunDu(const std::u16string&, int32_t, int32_t,
                                            TextReply*) { return false; }
bool SearchServerHandler::RemoteSearchWordPage(int16_t, int16_t, int16_t, int32_t, int32_t,
                                               int32_t, TextReply*) { return false; }

std::vector<uint8_t> ReplyStub::Joined() const {
  std::vector<uint8_t> all;
  all.reserve(size());
  for (const auto piece : {head(), body(), tail()}) {
    all.insert(all.end(), piece.begin(), piece.end());
  }
  return all;
}

ReplyStub ReplyStub::WithArray(bool present, std::span<const uint8_t> body, size_t count,
                               bool result) {
  // The bytes MarshalTextReply and MarshalByteReply produce, with the array left where it is.
  ReplyStub stub;
  if (present) {
    StoreLong(stub.head_, kFirstReferent);
    StoreLong(stub.head_ + 4, static_cast<uint32_t>(count));
    stub.head_size_ = 8;
    stub.body_ = body;
  } else {
    stub.head_size_ = 4;  // a null referent
  }
  // Alignment continues from the array's end, which is what the padding is measured from.
  size_t at = (4 - (stub.head_size_ + stub.body_.size()) % 4) % 4;
  StoreLong(stub.tail_ + at, present ? static_cast<uint32_t>(count) : 0);
  at += 4;
  stub.tail_[at++] = result ? 1 : 0;
  stub.tail_size_ = at;
  return stub;
}

ReplyStub ReplyStub::ResultOnly(bool result) {
  ReplyStub stub;
  stub.head_[0] = result ? 1 : 0;
  stub.head_size_ = 1;
  return stub;
}

ReplyStub Dispatch(SearchServerHandler* h, uint16_t opnum, const ProcedureArgs& a,
                   ReplyBuffers* buffers) {
  TextReply& text = buffers->text;
  ByteReply& bytes = buffers->bytes;
  text.present = false;
  text.units.clear();
  bytes.present = false;
  bytes.bytes.clear();
  const int16_t* s = a.shorts;
  const int32_t* l = a.longs;
  bool r = false;
  switch (opnum) {
    case kRemoteUnusedText:
      return ReplyStub::ResultOnly(h->RemoteUnusedText(a.text));
    case kRemoteSearchZhuYin: r = h->RemoteSearchZhuYin(a.text, l[0], l[1], &text); break;
    case kRemoteSearchPinYin: r = h->RemoteSearchPinYin(a.text, l[0], l[1], &text); break;
    case kRemoteUnusedSearch:
      r = h->RemoteUnusedSearch(s[0], s[1], a.flag, l[0], l[1], &text);
      break;
    case kRemoteSearchOrder: r = h->RemoteSearchOrder(a.text, a.flag, l[0], l[1], &text); break;
    case kRemoteSearchWord: r = h->RemoteSearchWord(s[0], l[0], l[1], l[2], &text); break;
    case kRemoteGetHeadBuff: r = h->RemoteGetHeadBuff(l[0], a.flag, &bytes); break;
    case kRemoteGetRecord: r = h->RemoteGetRecord(l[0], &text); break;
    case kRemoteGetImageBuffHeader: r = h->RemoteGetImageBuffHeader(l[0], &bytes); break;
    case kRemoteGetImageBuff: r = h->RemoteGetImageBuff(l[0], &bytes); break;
    case kRemoteSearchStroke: r = h->RemoteSearchStroke(s[0], a.flag, l[0], l[1], &text); break;
    case kRemoteGetVoiceBuff: r = h->RemoteGetVoiceBuff(a.text, &bytes); break;
    case kRemoteSearchRadStroke:
      r = h->RemoteSearchRadStroke(s[0], s[1], s[2], a.flag, l[0], l[1], &text);
      break;
    case kRemoteGetJapanVoice: r = h->RemoteGetJapanVoice(s[0], &text); break;
    case kRemoteSearchYinDu: r = h->RemoteSearchYinDu(a.text, l[0], l[1], &text); break;
    case kRemoteSearchXunDu: r = h->RemoteSearchXunDu(a.text, l[0], l[1], &text); break;
    case kRemoteSearchWordPage:
      r = h->RemoteSearchWordPage(s[0], s[1], s[2], l[0], l[1], l[2], &text);
      break;
    default:
      return {};
  }
  if (ProcedureReply(opnum) == ReplyShape::kBytes) {
    return ReplyStub::WithArray(bytes.present, bytes.bytes, bytes.bytes.size(), r);
  }
  const size_t n = text.units.size();
  std::span<const uint8_t> body;
  if constexpr (std::endian::native == std::endian::little) {
    body = {reinterpret_cast<const uint8_t*>(text.units.data()), 2 * n};
  } else {
    buffers->swapped.resize(2 * n);
    for (size_t i = 0; i < n; ++i) {
      StoreShort(buffers->swapped.data() + 2 * i, static_cast<uint16_t>(text.units[i]));
    }
    body = buffers->swapped;
  }
  return ReplyStub::WithArray(text.present, body, n, r);
}

namespace {

// How long the accept loop rests after accept failed for want of descriptors, memory or
// buffers: the listening socket stays ready while connections wait, so retrying at once would
// spin. Short, because the shortage is usually over soon.
constexpr int kAcceptPauseMs = 100;

// How often waiting newcomers look for a place.
constexpr int kWaitingNewcomerLookMs = 5;

// A connection with no call answered that has waited this long for its client is idle.
constexpr int kUncalledIdleMs = 200;

// A reply that has been going out this long is one its client is not taking; a light session
// whose client has sent nothing for this long is not between two quick calls.
constexpr int kLongWaitForRoadMs = 20;

// The nice value of a thread whose call was found costly: the kernel gives it what the light
// calls leave (about 1/70 of a core beside each of theirs), yet some, however busy the machine,
// where an idle-only policy could starve it for as long as light calls come.
constexpr int kCostlyNice = 19;

int64_t SteadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             Clock::now().time_since_epoch()).count();
}

// "address:port" and the address alone, for the log and the per-address limit.
void DescribePeer(const sockaddr_storage& peer, std::string* with_port, std::string* address) {
  char text[INET6_ADDRSTRLEN] = "?";
  unsigned port = 0;
  if (peer.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&peer);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    port = ntohs(in->sin_port);
  } else if (peer.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&peer);
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    port = ntohs(in6->sin6_port);
  }
  *address = text;
  *with_port = *address + ":" + std::to_string(port);
}

// The descriptor held in reserve against running out (see reserve_fd_); -1 when none is left.
int OpenReserve() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }

// Accepts one waiting connection, describing its peer; -1 (errno set) when none was accepted.
int AcceptPeer(int listen_fd, std::string* with_port, std::string* address) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  const int fd = accept4(listen_fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
  if (fd >= 0) DescribePeer(peer, with_port, address);
  return fd;
}

// Errors of accept that belong to the one connection (it went away, or the network under it
// failed): the next waiting connection can be accepted at once.
bool IsConnectionError(int error) {
  switch (error) {
    case EINTR: case EAGAIN: case ECONNABORTED: case EPROTO: case EPERM:
    case ENETDOWN: case ENOPROTOOPT: case EHOSTDOWN: case ENONET: case EHOSTUNREACH:
    case EOPNOTSUPP: case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

}  // namespace

ReplyBudget::ReplyBudget(size_t total, size_t places)
    : room_(total > places * kSmallReply ? total - places * kSmallReply : 0) {}

bool ReplyBudget::Take(size_t bytes) {
  // Small replies draw on the room set aside for them, one per place, and are not counted:
  // the calls the main program makes touch no shared counter.
  if (bytes <= kSmallReply) return true;
  size_t held = held_.load();
  do {
    if (bytes > room_ - std::min(held, room_)) return false;
  } while (!held_.compare_exchange_weak(held, held + bytes));
  size_t peak = peak_.load();
  while (held + bytes > peak && !peak_.compare_exchange_weak(peak, held + bytes)) {
  }
  return true;
}

void ReplyBudget::Give(size_t bytes) {
  if (bytes > kSmallReply) held_.fetch_sub(bytes);
}

RpcServer::RpcServer(SearchServerHandler* handler, ServerOptions options)
    : handler_(handler),
      options_(std::move(options)),
      log_(options_.log),
      budget_(options_.reply_budget_bytes, options_.max_connections),
      roads_(options_.roads, &Clock::now,
             options_.call_work ? options_.call_work : RoadScheduler::Work(RoadScheduler::ThreadWork)),
      waiting_(options_.waiting_newcomers, int64_t{options_.newcomer_wait_ms} * 1000000) {
  if (!options_.wait_clock) {
    options_.wait_clock = &Clock::now;
    steady_wait_clock_ = true;
  }
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, 0);
  if (errno == 0) base_nice_ = nice;
}

RpcServer::~RpcServer() {
  Stop();
  if (listen_fd_ >= 0) close(listen_fd_);
  if (reserve_fd_ >= 0) close(reserve_fd_);
  for (int fd : wake_pipe_) {
    if (fd >= 0) close(fd);
  }
}

bool RpcServer::Listen(const std::string& address, uint16_t port, std::string* error) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
    *error = "not an IPv4 address: " + address;
    return false;
  }
  // Non-blocking, so that an accept after poll never waits for a connection that went away
  // meanwhile (Stop could not wake it).
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  const int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The longest queue the system allows (the kernel lowers the asked length to
  // net.core.somaxconn): when connections churn, a full queue drops a client's SYN, and its
  // connect then waits a second or more for the retransmission.
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      listen(listen_fd_, std::numeric_limits<int>::max()) != 0) {
    *error = std::string("listen: ") + std::strerror(errno);
    close(listen_fd_);
    listen_fd_ = -1;
    return false;
  }
  socklen_t len = sizeof sa;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&sa), &len);
  port_ = ntohs(sa.sin_port);
  if (pipe2(wake_pipe_, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  reserve_fd_ = OpenReserve();
  return true;
}

void RpcServer::Start() {
  // A call found costly runs on at the lowest priority, so that the light calls' threads
  // always go first; its session's thread gets its own back once the call is done.
  on_costly_ = options_.on_costly ? options_.on_costly : [](pid_t thread) {
    setpriority(PRIO_PROCESS, static_cast<id_t>(thread), kCostlyNice);
  };
  watch_thread_ = std::thread([this] { roads_.Watching(on_costly_); });
  accept_thread_ = std::thread([this] { AcceptLoop(); });
}

void RpcServer::Stop() {
  // Calls still waiting for a road are not run: the sessions end with the work under way.
  roads_.Stop();
  if (watch_thread_.joinable()) watch_thread_.join();
  if (accept_thread_.joinable()) {
    const char c = 0;
    (void)!write(wake_pipe_[1], &c, 1);
    accept_thread_.join();
  }
  // A connection that comes after this is refused at once, rather than left in a backlog
  // nobody takes from until its client's time-out.
  if (listen_fd_ >= 0) {
    close(listen_fd_);
    listen_fd_ = -1;
  }
  while (!waiting_.empty()) close(waiting_.Leave(0).fd);
  opened_.clear();
  std::lock_guard<std::mutex> lock(mutex_);
  for (Session& session : sessions_) session.connection->Shutdown();
  for (Session& session : sessions_) {
    if (session.thread.joinable()) session.thread.join();
  }
  sessions_.clear();
  log_.Flush(Clock::now(), /*all=*/true);
}

void RpcServer::Log(const std::string& kind, const std::string& line,
                    const std::string& group) noexcept {
  try {
    platform::MayFailAllocation(platform::AllocationSite::kServerLog);
    log_.Report(kind, line, Clock::now(), group);
  } catch (...) {
    // Not said: the server serves on.
  }
}

void RpcServer::ReapFinished() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if (it->done.load()) {
      it->thread.join();
      it = sessions_.erase(it);
    } else {
      ++it;
    }
  }
}

void RpcServer::AcceptLoop() {
  for (;;) {
    try {
      AcceptUntilStopped();
      return;
    } catch (const std::exception& e) {
      // Out of memory for the poll list, a session's place or a waiting newcomer's: the
      // connection at hand was closed (see Admit), the others are where they were.
      Say([&] {
        return std::pair<std::string, std::string>(
            "accept thread: " + std::string(e.what()),
            "accept thread: " + std::string(e.what()) + "; going on in " +
                std::to_string(kAcceptPauseMs) + " ms");
      });
    } catch (...) {
      Say([] { return std::pair<std::string, std::string>("accept thread: failed",
                                                          "accept thread: failed; going on"); });
    }
    if (Pause()) return;
  }
}

void RpcServer::AcceptUntilStopped() {
  std::vector<pollfd> fds;
  std::vector<int> gone;
  for (;;) {
    platform::MayFailAllocation(platform::AllocationSite::kServerAccept);
    fds = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    // A waiting newcomer's client may give up: its socket hanging up or failing says so. Its
    // side closed says nothing yet (it may have shut down only its sending side, its request
    // sent); it is sent a PDU's opening, which a closed one's system answers with a reset.
    for (const WaitingRoom::Guest& guest : waiting_.guests()) {
      const bool opened = std::find(opened_.begin(), opened_.end(), guest.fd) != opened_.end();
      fds.push_back({guest.fd, static_cast<short>(opened ? 0 : POLLRDHUP), 0});
    }
    // Wake now and then to join the threads of closed connections, and when the log's folded
    // counts fall due, so that a flood's count is said when it ends; while newcomers wait, often
    // enough to see a place come free (a session ending, or coming to be one that may give way).
    int timeout = waiting_.empty() ? 1000 : kWaitingNewcomerLookMs;
    const auto due = log_.NextDue();
    if (due != Clock::time_point::max()) {
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count();
      timeout = static_cast<int>(std::clamp<int64_t>(ms, 0, timeout));
    }
    const int n = poll(fds.data(), fds.size(), timeout);
    ReapFinished();
    log_.Flush(Clock::now());
    if (n < 0 && errno != EINTR) return;
    if (fds[1].revents) return;
    gone.clear();
    for (size_t i = 2; n > 0 && i < fds.size(); ++i) {
      if ((fds[i].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        gone.push_back(fds[i].fd);
      } else if ((fds[i].revents & POLLRDHUP) != 0) {
        opened_.reserve(opened_.size() + 1);  // before the bytes go: they must be remembered
        if (Connection::SendOpening(fds[i].fd)) {
          opened_.push_back(fds[i].fd);
        } else {
          gone.push_back(fds[i].fd);
        }
      }
    }
    if (!waiting_.empty()) AdmitWaiting(gone);
    if (n <= 0 || !(fds[0].revents & POLLIN)) continue;
    std::string with_port, address;
    const int fd = AcceptPeer(listen_fd_, &with_port, &address);
    if (fd < 0) {
      if (!RecoverFromAcceptFailure(errno) && Pause()) return;
      continue;
    }
    pausing_ = false;
    Admit(fd, std::move(with_port), std::move(address));
  }
}

bool RpcServer::RecoverFromAcceptFailure(int error) {
  if (IsConnectionError(error)) return true;
  if ((error == EMFILE || error == ENFILE) && !waiting_.empty()) {
    // Newcomers waiting for a place hold descriptors that the ones behind them need as much.
    while (!waiting_.empty()) TurnAway(waiting_.Leave(0), "out of descriptors");
    return true;
  }
  if ((error == EMFILE || error == ENFILE) && reserve_fd_ >= 0) {
    // The standard way out: let the reserve go, take the waiting connection with it and close
    // that at once (its client hears so rather than waiting out its connect time-out), then
    // take the reserve back. Another thread may take the descriptor first; then we pause.
    close(reserve_fd_);
    std::string with_port, address;
    const int fd = AcceptPeer(listen_fd_, &with_port, &address);
    if (fd >= 0) {
      close(fd);
      Log("refused " + address + ": out of descriptors",
          "refused " + with_port + ": out of descriptors");
    }
    reserve_fd_ = OpenReserve();
    if (fd >= 0 && reserve_fd_ >= 0) return true;
  }
  if (!pausing_) {
    Log("cannot accept connections", std::string("cannot accept connections (") +
        std::strerror(error) + "); trying again every " + std::to_string(kAcceptPauseMs) + " ms");
    pausing_ = true;
  }
  if (reserve_fd_ < 0) reserve_fd_ = OpenReserve();
  return false;
}

bool RpcServer::Pause() {
  pollfd wake{wake_pipe_[0], POLLIN, 0};
  return poll(&wake, 1, kAcceptPauseMs) > 0;
}

RpcServer::Session* RpcServer::LongestWaiting(const std::string* address,
                                              const Session* besides) {
  Session* longest = nullptr;
  for (Session& session : sessions_) {
    if (&session == besides || session.done.load() ||
        (address != nullptr && session.address != *address)) {
      continue;
    }
    const SessionState state = session.state.load();
    if (state != SessionState::kWaiting && state != SessionState::kSending) continue;
    if (longest == nullptr || session.waiting_since.load() < longest->waiting_since.load()) {
      longest = &session;
    }
  }
  return longest;
}

Cost RpcServer::CostOf(const std::string& address, bool newcomer) {
  // A newcomer's address is costly by one call found costly of late: a costly caller that
  // pads its calls with cheap ones takes no busy place of a light address's. Its sessions
  // count as heavy to others only by more than that: one slow search of a user's (a cold first
  // one) must not make its sessions everybody's to take.
  return roads_.Costly(address, newcomer) ? Cost::kCostly : Cost::kLight;
}

RpcServer::Session* RpcServer::RoomFor(const std::string& address, bool own_only,
                                       const Session* besides) {
  std::vector<Occupant> occupants;
  std::vector<Session*> sessions;
  std::map<std::string_view, Cost> costs;
  auto cost = [&](const std::string& a) {
    const auto [at, added] = costs.try_emplace(a);
    if (added) at->second = CostOf(a);
    return at->second;
  };
  const int64_t sending_before = SteadyNanos() - int64_t{kLongWaitForRoadMs} * 1000000;
  // A call found costly runs on after its session is closed: so many such calls at most, or
  // the engines (one per place, and as many as the light roads' besides) would not suffice.
  const bool may_run_on_alone = roads_.MayRunOnAlone();
  for (Session& session : sessions_) {
    const SessionState state = session.state.load();
    if (&session == besides || session.done.load() || state == SessionState::kEvicted) continue;
    Occupant o{session.address, Occupant::Doing::kAnswering, session.ticket.heavy(),
               cost(session.address), session.waiting_since.load(), session.fresh.load()};
    if (state == SessionState::kWaiting) {
      o.doing = Occupant::Doing::kWaitingForClient;
      // A light caller between two quick calls is at work for its client as much as one
      // answering (see Occupant::quick).
      o.quick = !o.heavy && o.since > sending_before;
    } else if (state == SessionState::kSending) {
      // A reply its client is taking is work for the client: closed in the middle, the call
      // is lost (a newcomer waiting for a place looks every few milliseconds, and would find
      // each reply as it begins). Only a reply that has gone on a while is one its client is
      // not taking.
      if (o.since <= sending_before) o.doing = Occupant::Doing::kWaitingForClient;
    } else if (state == SessionState::kQueued) {
      o.doing = Occupant::Doing::kWaitingForRoad;
    } else if (state == SessionState::kAnswering && session.ticket.costly_now() &&
               may_run_on_alone) {
      // A call found costly runs on at the lowest priority for as long as it takes, and may
      // not hold a place a user needs meanwhile: it gives way as a heavy call waiting for a
      // road would, its reply unsent (its client sends it again on a fresh connection).
      o.doing = Occupant::Doing::kWaitingForRoad;
      o.heavy = true;
    }
    occupants.push_back(o);
    sessions.push_back(&session);
  }
  const int64_t now = SteadyNanos();
  const int64_t idle_before = now - int64_t{options_.idle_place_ms} * 1000000;
  // A connection that has had no call answered and has waited for its client this long (a
  // client binds and calls at once) is idle as much as one silent for idle_place_ms: 128
  // addresses holding bound connections and opening them again as they were closed kept every
  // place younger than a second, and the checking clients out.
  const int64_t uncalled_before =
      now - int64_t{std::min(options_.idle_place_ms, kUncalledIdleMs)} * 1000000;
  for (size_t i = 0; i < occupants.size(); ++i) {
    if (occupants[i].doing == Occupant::Doing::kWaitingForClient && !sessions[i]->called.load() &&
        occupants[i].since <= uncalled_before) {
      occupants[i].since = std::min(occupants[i].since, idle_before);
    }
  }
  const size_t chosen =
      ChooseRoomFor(occupants, {address, CostOf(address, true)}, own_only, idle_before);
  return chosen == kNoRoom ? nullptr : sessions[chosen];
}

bool RpcServer::Evict(Session* session, const std::string& peer) {
  // Only from a state that does no work for the client: a session that starts answering
  // meanwhile keeps its place (the exchange fails) and the caller looks again.
  SessionState state = session->state.load();
  do {
    if (state != SessionState::kWaiting && state != SessionState::kSending &&
        state != SessionState::kQueued &&
        (state != SessionState::kAnswering || !session->ticket.costly_now())) {
      return false;
    }
  } while (!session->state.compare_exchange_weak(state, SessionState::kEvicted));
  // Wakes the session's thread, out of its wait for a road or a send its client does not read.
  if (state == SessionState::kQueued) roads_.Cancel(&session->ticket);
  session->connection->Shutdown();
  const int64_t seconds = (SteadyNanos() - session->waiting_since.load()) / 1000000000;
  const char* doing = state == SessionState::kSending     ? " (its reply unread for "
                      : state == SessionState::kQueued    ? " (its call waiting for a road for "
                      : state == SessionState::kAnswering ? " (its call found costly, for "
                                                          : " (between calls for ";
  Log("closed " + session->address + " to make room",
      "closed " + session->peer + doing + std::to_string(seconds) + " s) to make room for " +
          peer);
  return true;
}

void RpcServer::Admit(int fd, std::string peer, std::string address) {
  bool placed = false;  // the connection is the table's or the waiting room's, or closed
  try {
    platform::MayFailAllocation(platform::AllocationSite::kServerAdmit);
    bool own_limit = false;
    if (TryAdmit(fd, peer, address, &own_limit)) return;
    const Cost cost = CostOf(address, true);
    WaitingRoom::Guest guest{fd, peer, address, cost, SteadyNanos(), own_limit};
    const auto turned_away = waiting_.Enter(std::move(guest));
    placed = true;
    if (turned_away) TurnAway(*turned_away);
  } catch (...) {
    if (placed) throw;
    // No memory to take it in: it is closed, and the server serves the others.
    close(fd);
    Say([&] {
      return std::pair<std::string, std::string>("refused " + address + ": out of memory",
                                                 "refused " + peer + ": out of memory");
    });
  }
}

void RpcServer::AdmitWaiting(const std::vector<int>& gone) {
  for (size_t i = 0; i < waiting_.guests().size();) {
    const WaitingRoom::Guest& guest = waiting_.guests()[i];
    if (std::find(gone.begin(), gone.end(), guest.fd) != gone.end()) {
      TurnAway(waiting_.Leave(i), "its client hung up");
      continue;
    }
    bool own_limit = false;
    if (TryAdmit(guest.fd, guest.peer, guest.address, &own_limit)) {
      waiting_.Leave(i);
      continue;
    }
    // A guest that finds no place lets the next ones look all the same: the next may be of
    // another address, with places of its own to take.
    waiting_.at(i).own_limit = own_limit;
    ++i;
  }
  for (const WaitingRoom::Guest& guest : waiting_.Overdue(SteadyNanos())) TurnAway(guest);
}

void RpcServer::TurnAway(const WaitingRoom::Guest& guest, const char* because) noexcept {
  close(guest.fd);
  TakeOpened(guest.fd);
  try {
    SayTurnedAway(guest, because);
  } catch (...) {
    // Not said: the server serves on.
  }
}

bool RpcServer::TakeOpened(int fd) noexcept {
  const auto at = std::find(opened_.begin(), opened_.end(), fd);
  if (at == opened_.end()) return false;
  opened_.erase(at);
  return true;
}

void RpcServer::SayTurnedAway(const WaitingRoom::Guest& guest, const char* because) {
  if (because != nullptr) {
    Log("refused " + guest.address + ": " + because,
        "refused " + guest.peer + ": " + because + " while waiting for a place");
  } else if (guest.own_limit) {
    Log("refused " + guest.address + ": every place of its address is answering a call",
        "refused " + guest.peer + ": every one of the " +
            std::to_string(options_.max_connections_per_address) +
            " places of its address is answering a call");
  } else {
    Log("refused " + guest.address + ": every place is answering a call",
        "refused " + guest.peer + ": every place is answering a call, or kept by an address that "
                                  "holds no more than this one");
  }
}

bool RpcServer::TryAdmit(int fd, const std::string& peer, const std::string& address,
                         bool* own_limit) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Places are held by the sessions still running that were not closed to make room.
  size_t held = 0, from_address = 0;
  for (Session& session : sessions_) {
    if (session.done.load() || session.state.load() == SessionState::kEvicted) continue;
    ++held;
    if (session.address == address) ++from_address;
  }
  // Closes sessions that may give way, among the address's own (or all), until `count` is
  // under `limit`; false when none may.
  auto make_room = [&](bool own_only, const size_t& count, size_t limit) {
    while (count >= limit) {
      Session* room = RoomFor(address, own_only);
      if (room == nullptr) return false;
      if (Evict(room, peer)) {
        --held;
        if (room->address == address) --from_address;
      }
    }
    return true;
  };
  // An address at its limit makes room among its own sessions, as a full table does among all.
  *own_limit = !make_room(true, from_address, options_.max_connections_per_address);
  if (*own_limit || !make_room(false, held, options_.max_connections)) return false;
  Session& session = sessions_.emplace_back();
  try {
    session.peer = peer;
    session.address = address;
  } catch (...) {
    sessions_.pop_back();  // the connection is still the caller's
    throw;
  }
  session.waiting_since.store(SteadyNanos());
  // From here the connection is the session's, or closed: nothing throws.
  session.opening_sent = TakeOpened(fd);
  std::string why;
  if (!StartSession(&session, fd, &why)) {
    // No thread (a thread or process limit, no address space for its stack) or no memory:
    // what a session doing no work for its client holds is given back, once its thread has
    // ended (that is at once: it waits for its client or a road, and closing wakes it), and
    // the start is tried again. The one that would give way to a newcomer goes first.
    bool started = false;
    try {
      Session* longest_waiting = RoomFor(session.address, false, &session);
      if (longest_waiting == nullptr) longest_waiting = LongestWaiting(nullptr, &session);
      if (longest_waiting != nullptr && Evict(longest_waiting, session.peer)) {
        longest_waiting->thread.join();
        sessions_.remove_if([&](const Session& s) { return &s == longest_waiting; });
        started = StartSession(&session, fd, &why);
      }
    } catch (const std::exception& e) {
      why = e.what();
    }
    if (!started) {
      // The server goes on with the others; this connection is closed.
      if (!session.connection) close(fd);
      Say([&] {
        return std::pair<std::string, std::string>(
            "refused " + session.address + ": cannot start its session",
            "refused " + session.peer + ": cannot start its session (" + why + ")");
      });
      sessions_.pop_back();
    }
  }
  return true;
}

bool RpcServer::StartSession(Session* session, int fd, std::string* why) {
  try {
    if (!session->connection) {
      session->connection = std::make_shared<Connection>(fd);
      if (session->opening_sent) session->connection->OpeningSent();
    }
    auto serve = [this, session] { Serve(session); };
    session->thread = options_.start_thread ? options_.start_thread(serve) : SessionThread(serve);
    return true;
  } catch (const std::exception& e) {
    *why = e.what();
    return false;
  }
}

namespace {

// The most room a session keeps between requests for each of its buffers: every request and
// every search or record reply fits; a page image gives its room back once it has been sent.
constexpr size_t kKeptRoom = 64u * 1024u;

void GiveBackLargeRoom(ReplyBuffers* reply) {
  if (reply->text.units.capacity() > kKeptRoom / 2) {
    // A large text reply's room serves the next one for a moment (the handler takes it).
    platform::SpareRoom::Give(std::move(reply->text.units),
                              reply->text.units.capacity() * sizeof(char16_t));
    std::vector<char16_t>().swap(reply->text.units);
  }
  if (reply->bytes.bytes.capacity() > kKeptRoom) std::vector<uint8_t>().swap(reply->bytes.bytes);
  if (reply->swapped.capacity() > kKeptRoom) std::vector<uint8_t>().swap(reply->swapped);
}

// A FALSE answer with no array, for a call that is not run or whose reply is not sent.
ReplyStub FalseReply(uint16_t opnum) {
  return opnum == kRemoteUnusedText ? ReplyStub::ResultOnly(false)
                                    : ReplyStub::WithArray(false, {}, 0, false);
}

// True when the context offers our interface at version 1.0 in NDR 2.0.
BindResult Negotiate(const ContextElement& context) {
  BindResult result;
  const uint32_t wanted = static_cast<uint32_t>(kSearchServerVersionMajor) |
                          static_cast<uint32_t>(kSearchServerVersionMinor) << 16;
  if (context.abstract_syntax.uuid != kSearchServerUuid ||
      context.abstract_syntax.version != wanted) {
    result.result = kBindResultProviderRejection;
    result.reason = kReasonAbstractSyntaxNotSupported;
    return result;
  }
  for (const SyntaxId& syntax : context.transfer_syntaxes) {
    if (syntax.uuid == kNdrTransferSyntax && syntax.version == kNdrTransferSyntaxVersion) {
      result.result = kBindResultAccept;
      result.transfer_syntax = syntax;
      return result;
    }
  }
  result.result = kBindResultProviderRejection;
  result.reason = kReasonTransferSyntaxesNotSupported;
  return result;
}

}  // namespace

void RpcServer::Serve(Session* session) {
  // Nothing may leave this thread's body: an exception escaping it would end the process.
  const char* failure = nullptr;
  try {
    ServeCalls(session);
  } catch (const std::bad_alloc&) {
    // Memory ran out outside a call's own work (which answers FALSE): reading a request, or
    // sending a reply. Only this session ends; what it held is freed on the way out.
    failure = "out of memory";
  } catch (...) {
    failure = "failed";
  }
  try {
    if (session->connection->SendStalled() && session->state.load() != SessionState::kEvicted) {
      Log("closed " + session->address + ": its client stopped reading",
          "closed " + session->peer + ": its client took nothing for " +
              std::to_string(options_.send_stall_ms) + " ms");
    } else if (failure != nullptr) {
      Log("closed " + session->address + ": " + failure,
          "closed " + session->peer + ": " + failure);
    }
  } catch (...) {
    // A line that cannot be afforded is not said.
  }
  // The socket is closed only when the accept loop reaps this session; the client must learn
  // now that nobody reads it any more, before it sends another request into the void.
  session->connection->Shutdown();
  session->done.store(true);
}

bool RpcServer::Answer(Session* session, uint16_t opnum, const ProcedureArgs& args,
                       Clock::time_point received, ReplyBuffers* reply, ReplyStub* stub) {
  const bool asks_rows = IsHeavyCall(opnum, args);
  // While it waits for a road the session does no work for its client, and may give its place
  // up (Evict cancels the wait); only this thread moves it on from answering.
  session->state.store(SessionState::kQueued);
  // A heavy call gives up in time for its FALSE to reach the client before the client's own
  // time-out: by the wait clock, from when its request came in. The scheduler's deadline is the
  // same moment by the steady clock when that is the wait clock; another one (a test's) is
  // read at each of the scheduler's looks at the call.
  const auto give_up = received + std::chrono::milliseconds(options_.heavy_wait_ms);
  const auto deadline = steady_wait_clock_ ? give_up : Clock::time_point::max();
  bool expired = false;
  // A client that has gone will read no answer: its call gives its turn back unrun.
  Connection& connection = *session->connection;
  auto abandoned = [&] {
    if (session->ticket.heavy() && options_.wait_clock() >= give_up) {
      expired = true;
      return true;
    }
    return connection.PeerGone();
  };
  RoadScheduler::Outcome outcome = RoadScheduler::Outcome::kCancelled;
  try {
    outcome = roads_.Wait(&session->ticket, session->address, asks_rows, deadline, abandoned);
  } catch (const std::bad_alloc&) {
    // No memory to stand in line: this call fails, nothing was counted, the session serves on.
    SessionState queued = SessionState::kQueued;
    if (!session->state.compare_exchange_strong(queued, SessionState::kAnswering)) return false;
    try {
      Log("refused a call of " + session->address + ": out of memory",
          "refused a call of " + session->peer + ": out of memory");
    } catch (const std::bad_alloc&) {
      // A line that cannot be afforded is not said.
    }
    *stub = FalseReply(opnum);
    return true;
  }
  if (expired && outcome == RoadScheduler::Outcome::kCancelled) {
    outcome = RoadScheduler::Outcome::kTimedOut;
  }
  SessionState queued = SessionState::kQueued;
  if (!session->state.compare_exchange_strong(queued, SessionState::kAnswering)) {
    // Closed to make room as its road came: the call does not run, and costs nothing.
    if (outcome == RoadScheduler::Outcome::kRunning) roads_.GiveBack(&session->ticket);
    return false;
  }
  switch (outcome) {
    case RoadScheduler::Outcome::kCancelled:
      return false;
    case RoadScheduler::Outcome::kTimedOut:
      Log("refused a heavy call of " + session->address + ": no road free for it",
          std::string("refused a ") +
              (asks_rows ? "call for more than a page of rows" : "call of a costly caller") +
              " to " + session->peer + ": no road free for it " +
              std::to_string(options_.heavy_wait_ms) + " ms after it came (" +
              std::to_string(roads_.heavy_roads()) + " of " + std::to_string(roads_.roads()) +
              " roads take such calls)");
      *stub = FalseReply(opnum);
      return true;
    case RoadScheduler::Outcome::kRunning:
      break;
  }
  // The road is given back however the call ends, before its reply is sent. A call found
  // costly ran at the lowest priority; the thread takes its own back for the session's next
  // calls, and where the system lets no thread raise its priority again, the session ends once
  // this reply is sent, and its client's next call comes on a fresh connection and thread.
  struct Road {
    RpcServer* server;
    Session* session;
    ~Road() {
      server->roads_.Done(&session->ticket);
      if (session->ticket.demoted() &&
          setpriority(PRIO_PROCESS, static_cast<id_t>(session->ticket.thread_id()),
                      server->base_nice_) != 0) {
        session->retire = true;
      }
    }
  } road{this, session};
  *stub = Dispatch(handler_, opnum, args, reply);
  platform::MayFailAllocation(platform::AllocationSite::kServerReply);
  return true;
}

void RpcServer::ServeCalls(Session* session) {
  Connection& connection = *session->connection;
  std::string error;
  std::vector<uint8_t> pdu;
  PduHeader header;
  bool bound = false;
  uint16_t context_id = 0;
  uint16_t reply_frag = options_.max_frag;
  FragmentAssembler request(options_.max_request_bytes);
  uint16_t opnum = 0;
  uint16_t request_context = 0;
  // Kept from request to request for their room only: each request replaces what they hold.
  ProcedureArgs args;
  ReplyBuffers reply;

  // A client that stops reading its reply is given up on soon; one that reads, however
  // slowly, gets all of it (meanwhile its session may be closed to make room).
  connection.SetSendStallLimit(std::chrono::milliseconds(std::max(1, options_.send_stall_ms)));
  auto send = [&](const std::vector<uint8_t>& bytes) {
    return connection.SendAll(bytes, kNoDeadline, &error);
  };
  const auto idle = std::chrono::milliseconds(options_.idle_timeout_ms);
  // While a PDU is dealt with the session is answering, and is not closed to make room, until
  // its reply is built: sending it waits for the client again. Once the PDU has been dealt
  // with, the session waits again (unless it was closed meanwhile), and an exchange completed
  // (a bind or a call answered) restarts its clock. A request's earlier fragments leave the
  // clock as it was.
  struct Answering {
    Session* session;
    bool exchanged = false;
    ~Answering() {
      if (exchanged) {
        session->waiting_since.store(SteadyNanos());
        session->fresh.store(false);
      }
      SessionState state = session->state.load();
      while (state != SessionState::kEvicted &&
             !session->state.compare_exchange_weak(state, SessionState::kWaiting)) {
      }
    }
  };
  while (connection.ReadPdu(Deadline::After(idle), &pdu, &header, &error)) {
    platform::MayFailAllocation(platform::AllocationSite::kServerRead);
    SessionState waiting = SessionState::kWaiting;
    if (!session->state.compare_exchange_strong(waiting, SessionState::kAnswering)) break;
    Answering answering{session};
    if (header.type == kPduBind) {
      BindPdu bind;
      if (bound || !ParseBind(pdu, header, &bind) || bind.contexts.empty()) {
        send(BuildBindNak(header.call_id, kNakReasonNotSpecified));
        break;
      }
      std::vector<BindResult> results;
      for (const ContextElement& context : bind.contexts) {
        results.push_back(Negotiate(context));
        if (!bound && results.back().result == kBindResultAccept) {
          bound = true;
          context_id = context.context_id;
        }
      }
      reply_frag = std::min(options_.max_frag, bind.max_recv_frag);
      const uint16_t recv_frag = options_.max_frag;
      const uint32_t group = bind.assoc_group_id ? bind.assoc_group_id : next_assoc_group_++;
      if (!send(BuildBindAck(header.call_id, reply_frag, recv_frag, group,
                             std::to_string(port_), results))) {
        break;
      }
      answering.exchanged = true;
      continue;
    }
    if (header.type != kPduRequest) break;  // nothing else belongs on this association
    RequestPdu fragment;
    if (!ParseRequest(pdu, header, &fragment)) break;
    if (!request.started()) {
      opnum = fragment.opnum;
      request_context = fragment.context_id;
    }
    const auto status = request.Add(header, fragment.stub);
    if (status == FragmentAssembler::Status::kMore) continue;
    const Clock::time_point received = options_.wait_clock();
    if (status == FragmentAssembler::Status::kError) {
      send(BuildFault(header.call_id, 0, kNcaProtoError));
      break;
    }
    uint32_t fault = 0;
    if (!bound || request_context != context_id) {
      fault = kNcaUnknownInterface;
    } else if (opnum >= kProcedureCount) {
      fault = kNcaOpRangeError;
    } else if (!UnmarshalRequest(opnum, request.stub(), request.little_endian(), &args)) {
      fault = kNcaBadStubData;
    }
    request.Reset(kKeptRoom);
    bool sent = false;
    if (fault == 0) {
      ReplyStub stub;
      // What the reply holds of the budget, given back however the call ends.
      struct Held {
        ReplyBudget& budget;
        size_t bytes = 0;
        ~Held() { budget.Give(bytes); }
      } held{budget_};
      try {
        if (!Answer(session, opnum, args, received, &reply, &stub)) break;
      } catch (const std::bad_alloc&) {
        // The call's memory ran out (its reply, most likely): it answers FALSE, and the session
        // serves on, unless it was closed to make room while its call waited.
        SessionState queued = SessionState::kQueued;
        session->state.compare_exchange_strong(queued, SessionState::kAnswering);
        if (session->state.load() == SessionState::kEvicted) break;
        stub = FalseReply(opnum);
        Say([&] {
          return std::pair<std::string, std::string>(
              "refused a call of " + session->address + ": out of memory",
              "refused a call of procedure " + std::to_string(opnum) + " to " + session->peer +
                  ": out of memory");
        });
      } catch (...) {
        fault = kNcaServerTooBusy;
      }
      if (fault == 0) {
        const size_t bytes = stub.body().size();
        if (budget_.Take(bytes)) {
          held.bytes = bytes;
        } else {
          // Built, but there is no room to hold it while it is sent: the call fails as a call,
          // and the session serves on.
          Log("refused a reply to " + session->address + ": the reply memory is taken",
              "refused a reply of " + std::to_string(bytes) + " bytes to " + session->peer +
                  ": the reply memory is taken (" + std::to_string(budget_.room() >> 20) +
                  " MiB for large replies)");
          stub = FalseReply(opnum);
          GiveBackLargeRoom(&reply);
        }
        // From here the session waits for its client to take the reply, and is closed to make
        // room like one between calls. Only this thread moves it on from answering, unless its
        // call was found costly and its place given up meanwhile: then nothing is sent.
        session->waiting_since.store(SteadyNanos());
        SessionState answered = SessionState::kAnswering;
        if (session->state.compare_exchange_strong(answered, SessionState::kSending)) {
          const std::span<const uint8_t> pieces[3] = {stub.head(), stub.body(), stub.tail()};
          sent = connection.SendFragments(kPduResponse, header.call_id, context_id, 0, pieces,
                                          reply_frag, kNoDeadline, &error);
        }
      }
      GiveBackLargeRoom(&reply);
    }
    if (fault != 0) sent = send(BuildFault(header.call_id, request_context, fault));
    if (!sent) break;
    answering.exchanged = true;
    session->called.store(true);
    if (session->retire) break;
  }
}

}  // namespace search_rpc
