// The server side of SearchServer: accepts connections, answers binds for the interface, and
// hands each request to a handler by procedure number.
//
// Every connection is served on its own thread, so the handler is called concurrently for
// different clients and must be safe for that. A request that does not unmarshal is answered
// with a fault and never reaches the handler; an unknown procedure number likewise.
//
// No client can lock the others out or bring the server down: calls wait for a road by the
// road time their addresses took, a call that works past its quantum gives its road up and runs
// on at the lowest priority, calls for more than a page take part of the roads only (see
// RoadScheduler), the
// connection table is bounded in all and per client address, a full table (or an address at
// its limit) makes room by closing a session that does no work for its client (see
// ChooseRoomFor), a client that stops reading its
// reply is given up on within seconds, the replies being sent share one memory budget, and a
// connection that finds no thread (or no memory for one) takes the thread of the session that
// has waited longest; one that finds none, or no descriptor, is closed while the server goes on.
// Memory running out fails the call at hand (it answers FALSE), or ends one session, or turns
// one newcomer away, each with a line in the log; no thread of the server lets an exception
// out.
#ifndef ETOVASK_SEARCH_RPC_RPC_SERVER_H_
#define ETOVASK_SEARCH_RPC_RPC_SERVER_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "search/rpc/log_folder.h"
#include "search/rpc/pdu.h"
#include "search/rpc/road_scheduler.h"
#include "search/rpc/rpc_client.h"
#include "search/rpc/session_thread.h"
#include "search/rpc/stubs.h"
#include "search/rpc/waiting_room.h"

namespace search_rpc {

// The procedures as the server implements them. Each returns the one-byte result and fills the
// reply (set present = true to send an array). The defaults answer FALSE with no array.
class SearchServerHandler {
 public:
  virtual ~SearchServerHandler() = default;

  virtual bool RemoteUnusedText(const std::u16string& text);
  virtual bool RemoteSearchZhuYin(const std::u16string& reading, int32_t start, int32_t length,
                                  TextReply* reply);
  virtual bool RemoteSearchPinYin(const std::u16string& reading, int32_t start, int32_t length,
                                  TextReply* reply);
  virtual bool RemoteUnusedSearch(int16_t a, int16_t b, uint8_t flag, int32_t start,
                                  int32_t length, TextReply* reply);
  virtual bool RemoteSearchOrder(const std::u16string& order, uint8_t bNew, int32_t start,
                                 int32_t length, TextReply* reply);
  virtual bool RemoteSearchWord(int16_t wcWord, int32_t dwTransform, int32_t start,
                                int32_t length, TextReply* reply);
  virtual bool RemoteGetHeadBuff(int32_t nRow, uint8_t bNew, ByteReply* reply);
  virtual bool RemoteGetRecord(int32_t nRow, TextReply* reply);
  virtual bool RemoteGetImageBuffHeader(int32_t nIndex, ByteReply* reply);
  virtual bool RemoteGetImageBuff(int32_t nIndex, ByteReply* reply);
  virtual bool RemoteSearchStroke(int16_t nStroke, uint8_t bNew, int32_t start, int32_t length,
                                  TextReply* reply);
  virtual bool RemoteGetVoiceBuff(const std::u16string& reading, ByteReply* reply);
  virtual bool RemoteSearchRadStroke(int16_t wcRad, int16_t nStartStroke, int16_t nEndStroke,
                                     uint8_t bNew, int32_t start, int32_t length,
                                     TextReply* reply);
  virtual bool RemoteGetJapanVoice(int16_t wcWord, TextReply* reply);
  virtual bool RemoteSearchYinDu(const std::u16string& reading, int32_t start, int32_t length,
                                 TextReply* reply);
  virtual bool RemoteSearchXunDu(const std::u16string& reading, int32_t start, int32_t length,
                                 TextReply* reply);
  virtual bool RemoteSearchWordPage(int16_t wcWord1, int16_t wcWord2, int16_t wcWord3,
                                    int32_t dwTransform, int32_t start, int32_t length,
                                    TextReply* reply);
};

// What the handler fills for one request. A session keeps one from request to request, so that
// the reply arrays reuse their room; Dispatch empties it before every call.
struct ReplyBuffers {
  TextReply text;
  ByteReply bytes;
  // The text's units in wire order, on a host whose own byte order is not little-endian.
  std::vector<uint8_t> swapped;
};

// A reply's stub data in three consecutive pieces: its marshalled head, the array where the
// handler left it (body, which points into the ReplyBuffers it was dispatched with) and the
// marshalled tail. No reply array, text or page image, is copied on its way to the socket.
class ReplyStub {
 public:
  ReplyStub() = default;
  // A text or byte reply: the array of count elements whose wire bytes are body (ignored when
  // the array is not present), then the count and the one-byte result.
  static ReplyStub WithArray(bool present, std::span<const uint8_t> body, size_t count,
                             bool result);
  // A reply of the one-byte result alone.
  static ReplyStub ResultOnly(bool result);

  std::span<const uint8_t> head() const { return {head_, head_size_}; }
  std::span<const uint8_t> body() const { return body_; }
  std::span<const uint8_t> tail() const { return {tail_, tail_size_}; }
  size_t size() const { return head_size_ + body_.size() + tail_size_; }
  std::vector<uint8_t> Joined() const;

 private:
  // Referent and conformance.
  uint8_t head_[8] = {};
  size_t head_size_ = 0;
  std::span<const uint8_t> body_;
  // Padding to the count, the count, the result.
  uint8_t tail_[8] = {};
  size_t tail_size_ = 0;
};

// Calls the handler's procedure opnum with args and returns the reply, which lives in *buffers.
// opnum must be below kProcedureCount.
ReplyStub Dispatch(SearchServerHandler* handler, uint16_t opnum, const ProcedureArgs& args,
                   ReplyBuffers* buffers);

// Starts a session's thread running the given function; throws std::system_error when no
// thread can be had (a thread or process limit, no address space for its stack).
using ThreadStarter = std::function<SessionThread(std::function<void()>)>;

// The memory that the replies being sent hold, for the whole server. A reply of at most
// kSmallReply bytes (a page of result rows, a record, one image) always fits: room for one such
// reply per place of the connection table is set aside. Larger replies share what the budget
// leaves beside that, and one that does not fit is not sent (its call answers FALSE).
class ReplyBudget {
 public:
  static constexpr size_t kSmallReply = size_t{1} << 20;

  ReplyBudget(size_t total, size_t places);
  // Takes room for a reply of `bytes`; false when it does not fit.
  bool Take(size_t bytes);
  // Gives back what Take took for a reply of `bytes`.
  void Give(size_t bytes);
  // What large replies share, and what they hold now and held at most.
  size_t room() const { return room_; }
  size_t held() const { return held_.load(); }
  size_t peak() const { return peak_.load(); }

 private:
  const size_t room_;
  std::atomic<size_t> held_{0};
  std::atomic<size_t> peak_{0};
};

// How much sooner than the client's call time-out a heavy call waiting for a road gives up: room
// for its FALSE to be sent and read (and for the scheduler's look at the clock) before the
// client stops waiting.
inline constexpr int kHeavyWaitMarginMs = 500;

struct ServerOptions {
  uint16_t max_frag = kDefaultMaxFrag;  // largest fragment we send or accept
  // Light calls answered at once, shared by the road time the calls of each client address
  // take; calls found costly as they run, and calls for more than a page, come on top, so the
  // handler needs RoadScheduler::EnginesFor(roads) engines. Calls for more than a page take at
  // most a quarter of the roads, one per client address; see RoadScheduler.
  size_t roads = 16;
  // A heavy call that finds no road this long after its request came in answers FALSE: a
  // little less than a client waits for its call, so that the refusal reaches the client as
  // FALSE on a connection it keeps, rather than as its own time-out on one it drops. A waiting
  // call whose client has gone (the socket hung up or failed) is dropped before it runs; a
  // client that only shut down its sending side still gets its reply.
  int heavy_wait_ms = ClientOptions{}.call_timeout_ms - kHeavyWaitMarginMs;
  // The clock the heavy wait above is measured by; empty: the steady clock. For tests.
  std::function<std::chrono::steady_clock::time_point()> wait_clock{};
  // Sessions served at once. When every place is taken, a new connection takes the place of
  // a session that does no work for its client (see ChooseRoomFor): one between calls, in a
  // reply its client is not reading, or whose call waits for a road (the client notices the
  // close and sends its call again on a new connection). Only when no session may give way
  // is the new connection closed at once.
  size_t max_connections = 64;
  // Sessions from one client address. An address at its limit makes room the same way among
  // its own sessions, so that one address cannot take every place, yet many users behind one
  // address (a classroom behind NAT) are all served.
  size_t max_connections_per_address = 16;
  // A newcomer for whom no session may give way yet waits this long for one that may (see
  // WaitingRoom), at most `waiting_newcomers` at once, before it is closed: a place is often
  // a moment away, between a caller's reply and its next connection.
  int newcomer_wait_ms = 250;
  size_t waiting_newcomers = 8;
  // A session that has waited this long for its client (no call or bind answered, nor a whole
  // request sent), or 200 ms with no call answered since it connected, is idle: in a full table it gives its place to a newcomer of any address
  // before any other, and an address at its limit makes room among its own with it (so with a
  // heavy one, at once); one that has waited less is between two calls of a busy client.
  int idle_place_ms = 1000;
  // The memory replies being sent may hold together (see ReplyBudget).
  size_t reply_budget_bytes = size_t{128} << 20;
  // A reply that its client takes nothing of for this long ends the session.
  int send_stall_ms = 5000;
  size_t max_request_bytes = 1u << 20;  // requests are small; refuse anything larger
  // A connection gets this long for each PDU, from the moment the server is ready for it; a
  // client that sends nothing in that time is closed, so idle connections cannot hold every
  // slot. The client notices the close and connects again at its next call.
  int idle_timeout_ms = 60000;
  // How the session threads are started; empty: a SessionThread with its default stack. When
  // no thread (or no memory) can be had for a new connection, a session that would give way
  // to it (see ChooseRoomFor), else the one that has waited longest for its client, is closed
  // and its thread joined, so that its stack and memory are free, and the start is tried once
  // more; only when that fails too is the connection closed.
  ThreadStarter start_thread{};
  // Reads the work a call's thread has done by that thread's processor clock, while the call
  // runs (the handler runs on the session's thread): a call that works past the scheduler's
  // quantum is costly from then on. Empty: the thread's processor time.
  RoadScheduler::Work call_work{};
  // Told of the thread of each call found costly, as it is; empty: the thread's priority is
  // lowered to the least.
  RoadScheduler::OnCostly on_costly{};
  // Receives a line for each connection refused or closed to make room, each session given up
  // on for a stalled reply, each reply that did not fit, naming the peer (a flood of one kind
  // from one address is folded into a count a second: see LogFolder), and for accept failures
  // that make the server pause; empty: nothing is said.
  std::function<void(const std::string&)> log{};
};

class Connection;

class RpcServer {
 public:
  explicit RpcServer(SearchServerHandler* handler, ServerOptions options = {});
  ~RpcServer();
  RpcServer(const RpcServer&) = delete;
  RpcServer& operator=(const RpcServer&) = delete;

  // Listens on address:port (port 0 picks a free one; see port()).
  bool Listen(const std::string& address, uint16_t port, std::string* error);
  uint16_t port() const { return port_; }
  // Serves on a thread of its own until Stop().
  void Start();
  // Stops accepting, closes every connection and waits for their threads.
  void Stop();
  // The reply memory that large replies hold now and held at most.
  const ReplyBudget& reply_budget() const { return budget_; }
  // The calls waiting for a road now. For tests.
  size_t calls_waiting() const { return roads_.waiting(); }
  // The calls' line, for tests: what runs and waits, and its allocation-failure seam.
  RoadScheduler& scheduler() { return roads_; }
  // Says line now; or, when `kind` (see LogFolder) was said within the last second, counts it,
  // or counts it in `group` when the second's lines are spent. Also for what the server's
  // handler has to say, so that one log keeps to one bound.
  // Never throws: a line there is no memory for is not said.
  void Log(const std::string& kind, const std::string& line,
           const std::string& group = {}) noexcept;

 private:
  // Where a session is: waiting for its client, between calls or while the client takes its
  // reply, or with its call waiting for a road (in these it may be closed to make room);
  // answering a call (closed to make room only while that call runs found costly, its reply
  // then unsent); or closed to make room (it no longer holds a place).
  enum class SessionState { kWaiting, kAnswering, kQueued, kSending, kEvicted };

  struct Session {
    std::shared_ptr<Connection> connection;
    SessionThread thread;
    std::atomic<bool> done{false};
    std::atomic<SessionState> state{SessionState::kWaiting};
    // Since when the session has waited for its client: since it last finished answering (or
    // was accepted), or began sending its reply. Steady-clock nanoseconds.
    std::atomic<int64_t> waiting_since{0};
    // Nothing answered yet: its client has just connected, and its bind is on its way.
    std::atomic<bool> fresh{true};
    // A call has been answered: its client is not one that binds (or sends a request a byte
    // at a time) and then holds its place doing nothing.
    std::atomic<bool> called{false};
    // Its place in the line for a road; only the session's thread waits with it. Whether its
    // call, or its last one, is heavy is for any thread to read.
    RoadScheduler::Ticket ticket;
    std::string peer;     // address and port, for the log
    std::string address;  // the address alone, for the per-address limit
    // While it waited for a place, its client was sent a PDU's opening (see opened_).
    bool opening_sent = false;
    // Its thread ran a costly call and cannot take its priority back: the session ends once
    // that call's reply is sent. The session's thread only.
    bool retire = false;
  };

  // The accept thread: AcceptUntilStopped, begun again after a pause when memory runs out.
  void AcceptLoop();
  void AcceptUntilStopped();
  // Says the {kind, line} that make() returns; nothing when there is no memory to make them.
  template <typename Make>
  void Say(const Make& make) noexcept {
    try {
      const auto [kind, line] = make();
      Log(kind, line);
    } catch (...) {
    }
  }
  // Takes an accepted connection into the table, or lets it wait for a place.
  void Admit(int fd, std::string peer, std::string address);
  // Takes the connection into the table (or closes it, saying why, when its session cannot
  // start); false when no session may give way to it now, with *own_limit true when that is
  // among its address's own.
  bool TryAdmit(int fd, const std::string& peer, const std::string& address, bool* own_limit);
  // Gives waiting newcomers a place, light addresses first, and turns away those whose client
  // hung up (fd in `gone`) or whose wait is over. Accept thread only.
  void AdmitWaiting(const std::vector<int>& gone);
  // Closes a newcomer that found no place, saying why.
  void TurnAway(const WaitingRoom::Guest& guest, const char* because = nullptr) noexcept;
  void SayTurnedAway(const WaitingRoom::Guest& guest, const char* because);
  // Whether fd was in opened_; takes it out.
  bool TakeOpened(int fd) noexcept;
  // The session (from `address`, unless null) that has waited longest for its client, other
  // than `besides`; null when every one is answering a call. The mutex is held.
  Session* LongestWaiting(const std::string* address, const Session* besides = nullptr);
  // The session other than `besides` to close for a newcomer from `address` (see
  // ChooseRoomFor), or null. The mutex is held.
  Session* RoomFor(const std::string& address, bool own_only, const Session* besides = nullptr);
  // What the scheduler knows of the address's calls' cost.
  Cost CostOf(const std::string& address, bool newcomer = false);
  // Closes the session to make room for `peer`; false when it began answering meanwhile.
  bool Evict(Session* session, const std::string& peer);
  // Gives the session its connection over fd (unless it has one) and its thread; false, with
  // the reason in *why, when there is no thread or no memory for them. The mutex is held.
  bool StartSession(Session* session, int fd, std::string* why);
  // After accept failed with error: false when the loop should pause before accepting again.
  bool RecoverFromAcceptFailure(int error);
  // Waits up to the pause, or until Stop(); true when stopped.
  bool Pause();
  // A session's thread: serves its calls until the client leaves, fails or is given up on.
  void Serve(Session* session);
  // The calls of Serve, until the client leaves, fails or is given up on.
  void ServeCalls(Session* session);
  // Answers one call once a road is free for it; false when the session is to end without
  // answering (closed to make room meanwhile, or the server is stopping).
  // `received`: when its request came in, by options_.wait_clock.
  bool Answer(Session* session, uint16_t opnum, const ProcedureArgs& args,
              std::chrono::steady_clock::time_point received, ReplyBuffers* reply,
              ReplyStub* stub);
  void ReapFinished();

  SearchServerHandler* handler_;
  ServerOptions options_;
  LogFolder log_;
  ReplyBudget budget_;
  RoadScheduler roads_;
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  // A descriptor held in reserve: when the process runs out, it is let go for a moment so that
  // a waiting connection can be accepted and closed, rather than left to make the listening
  // socket ready for ever (the accept loop would spin).
  int reserve_fd_ = -1;
  bool pausing_ = false;  // the last accept failed for want of resources (logged once)
  uint16_t port_ = 0;
  // The priority a session's thread has when its call is not costly.
  int base_nice_ = 0;
  RoadScheduler::OnCostly on_costly_;
  std::thread watch_thread_;  // looks at the light calls' work (RoadScheduler::Watching)
  std::thread accept_thread_;
  std::mutex mutex_;
  std::list<Session> sessions_;
  WaitingRoom waiting_;  // the accept thread's own
  // Waiting newcomers whose side was seen closed, and that were sent a PDU's opening to learn
  // whether they still read (see Connection::PeerGone). The accept thread's own.
  std::vector<int> opened_;
  bool steady_wait_clock_ = false;  // options_.wait_clock is the steady clock
  std::atomic<uint32_t> next_assoc_group_{0x1000};
};

}  // namespace search_rpc

#endif  // ETOVASK_SEARCH_RPC_RPC_SERVER_H_
