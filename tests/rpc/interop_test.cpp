// Independent checks of what we put on the wire: another DCE/RPC implementation (python3's
// impacket) calls our server with our NDR bodies, and a protocol analyser (tshark) dissects a
// recorded client session without finding a malformed packet. Each skips when its tool is absent.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include "search/local_road.h"
#include "search/rpc/connection.h"
#include "search/rpc/rpc_client.h"
#include "search/rpc/rpc_server.h"
#include "search/rpc/stubs.h"
#include "tests/rpc/fake_server.h"
#include "tests/search/dictionary_fixture.h"
#include "tests/search/temp_dir.h"
#include "tools/dictserver/road_handler.h"

namespace {

using search_rpc::CallResult;
using search_rpc::TextReply;
using velsearch_test::ScopedEnv;
using velsearch_test::TempDir;

// Runs a command line and returns its standard output; status receives the exit status.
std::string RunCommand(const std::string& command, int* status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) {
    *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // pclose waits for the child and yields its wait status. A child that did not exit normally,
  // such as one killed by a signal, is reported as -1, like a failed popen.
  const int rc = pclose(p);
  *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

bool HaveImpacket() {
  int status = 0;
  // Python exits with a nonzero status when the import fails, and the shell does so when python3
  // itself is absent, so both lead to a skip.
  RunCommand("/usr/bin/python3 -c 'import impacket.dcerpc.v5.transport' 2>/dev/null", &status);
  return status == 0;
}

// Serves a dictionary built in a temporary folder through the real road, handler and server, on a
// port the system chooses. The member order matters: drive_ takes its path from tmp_, and server_
// comes last so that it is destroyed before the handler and road it works on.
class Interop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(velsearch_test::BuildDictionary(tmp_.path(), &dict_));
    // Widens the path element by element without decoding it, which suits an ASCII path.
    road_.Initial(std::u16string(dict_.dict.begin(), dict_.dict.end()));
    search_rpc::ServerOptions options;
    // The smallest fragment every peer must accept, so that whole records already travel in
    // several fragments.
    options.max_frag = search_rpc::kMinMaxFrag;
    server_ = std::make_unique<search_rpc::RpcServer>(&handler_, options);
    std::string error;
    ASSERT_TRUE(server_->Listen("127.0.0.1", 0, &error)) << error;
    server_->Start();
  }

  TempDir tmp_;
  velsearch_test::DictionaryFolders dict_;
  ScopedEnv drive_{"ETOVASK_DISC_ROOTS", tmp_.path() + "/empty-drive"};
  velsearch::LocalRoad road_;
  dictserver::RoadHandler handler_{&road_};
  std::unique_ptr<search_rpc::RpcServer> server_;
};

// Our own client fetches two documents first; the Python script then sends the same two calls, and
// its replies must match byte for byte.
TEST_F(Interop, ImpacketGetsTheSameDocumentsAsOurClient) {
  if (!HaveImpacket()) GTEST_SKIP() << "python3-impacket is not installed";
  const char* source = std::getenv("ETOVASK_SOURCE_DIR");
  // With impacket installed, a missing variable fails the test instead of skipping it.
  ASSERT_NE(source, nullptr);

  search_rpc::SearchServerClient client;
  ASSERT_TRUE(client.BindTo("127.0.0.1", server_->port()));
  TextReply record, search;
  ASSERT_EQ(client.RemoteGetRecord(velsearch_test::kMa, &record), CallResult::kTrue)
      << client.last_error();
  ASSERT_EQ(client.RemoteSearchPinYin(u"ma3", 0, 3, &search), CallResult::kTrue);

  // The same calls, with the request bodies our client sends.
  search_rpc::ProcedureArgs get_record;
  get_record.longs[0] = velsearch_test::kMa;
  search_rpc::ProcedureArgs pinyin;
  pinyin.text = u"ma3";
  pinyin.longs[0] = 0;
  pinyin.longs[1] = 3;
  // Each call is passed as procedure number, colon and request body in hex, so the script needs no
  // NDR encoding of its own.
  const std::string command =
      "/usr/bin/python3 " + std::string(source) + "/tests/rpc/impacket_check.py " +
      std::to_string(server_->port()) + " 7:" +
      rpc_test::ToHex(search_rpc::MarshalRequest(search_rpc::kRemoteGetRecord, get_record)) +
      " 2:" + rpc_test::ToHex(search_rpc::MarshalRequest(search_rpc::kRemoteSearchPinYin, pinyin));
  int status = 0;
  // Error output is merged in so that a Python traceback shows in the failure message. Anything
  // printed there would also break the exact comparison below.
  const std::string out = RunCommand(command + " 2>&1", &status);
  ASSERT_EQ(status, 0) << out;
  // The decoded replies are marshalled again to get the expected stubs, one line of hex per call
  // in the order of the command line.
  const std::string want = rpc_test::ToHex(search_rpc::MarshalTextReply(true, record)) + "\n" +
                           rpc_test::ToHex(search_rpc::MarshalTextReply(true, search)) + "\n";
  EXPECT_EQ(out, want);
  // Units are two bytes each, so a text longer than the largest fragment must have been split.
  EXPECT_GT(record.units.size() * 2, search_rpc::kMinMaxFrag) << "a reply of several fragments";
}

// Relays one client connection to the server PDU by PDU, keeping each PDU and its direction.
class RecordingRelay {
 public:
  explicit RecordingRelay(uint16_t server_port) : server_port_(server_port) {}
  ~RecordingRelay() {
    if (thread_.joinable()) thread_.join();
  }

  uint16_t Start() {
    // Relay runs on the FakeServer's thread, once per accepted connection.
    listener_ = std::make_unique<rpc_test::FakeServer>([this](rpc_test::Peer& peer) {
      Relay(peer.fd());
    });
    return listener_->port();
  }
  // Destroying the listener joins its thread, and with it a Relay in progress, so the recording is
  // complete when this returns. The client should be closed before, or Relay goes on waiting for
  // its next PDU.
  void Stop() { listener_.reset(); }

  struct Packet {
    bool from_client;
    std::vector<uint8_t> bytes;
  };
  std::vector<Packet> packets() {
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_;
  }

 private:
  // Forwards requests on the calling thread and replies on a second one, so that neither direction
  // waits for the other.
  void Relay(int client_fd) {
    std::string error;
    // Each PDU may take as long as a loaded machine running the sanitizers needs; the relay
    // ends when either side closes.
    const auto deadline = [] { return search_rpc::Clock::now() + std::chrono::seconds(60); };
    auto server = search_rpc::Connection::Open("127.0.0.1", server_port_, deadline(), &error);
    if (!server) return;
    // The FakeServer closes client_fd itself after Relay returns, so the Connection works on a
    // duplicate.
    search_rpc::Connection client(dup(client_fd));
    std::thread back([&] {
      std::vector<uint8_t> pdu;
      search_rpc::PduHeader h;
      while (server->ReadPdu(deadline(), &pdu, &h, &error)) {
        Keep(false, pdu);
        if (!client.SendAll(pdu, deadline(), &error)) break;
      }
      // The server side has ended; shutting down the client side ends the ReadPdu loop below as
      // well.
      client.Shutdown();
    });
    std::vector<uint8_t> pdu;
    search_rpc::PduHeader h;
    // Separate from error, which the other thread may be writing at the same time.
    std::string e2;
    while (client.ReadPdu(deadline(), &pdu, &h, &e2)) {
      // Recorded before it is forwarded. The other way round, the server's reply could enter the
      // list ahead of its request.
      Keep(true, pdu);
      if (!server->SendAll(pdu, deadline(), &e2)) break;
    }
    // Ends the read in the other thread, without which the join could wait until that read's
    // deadline.
    server->Shutdown();
    back.join();
  }
  void Keep(bool from_client, const std::vector<uint8_t>& pdu) {
    // Both relay threads append here, and the lock also gives the list its single order across the
    // two directions.
    std::lock_guard<std::mutex> lock(mutex_);
    packets_.push_back({from_client, pdu});
  }

  uint16_t server_port_;
  std::unique_ptr<rpc_test::FakeServer> listener_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Packet> packets_;
};

TEST_F(Interop, TsharkDissectsAClientSessionWithoutMalformedPackets) {
  if (access("/usr/bin/tshark", X_OK) != 0 || access("/usr/bin/text2pcap", X_OK) != 0) {
    GTEST_SKIP() << "tshark is not installed";
  }
  RecordingRelay relay(server_->port());
  const uint16_t port = relay.Start();
  {
    // The inner scope closes the client before relay.Stop(), which waits for the session to end.
    search_rpc::SearchServerClient client;
    ASSERT_TRUE(client.BindTo("127.0.0.1", port));
    TextReply t;
    search_rpc::ByteReply b;
    ASSERT_EQ(client.RemoteGetRecord(velsearch_test::kMa, &t), CallResult::kTrue);
    ASSERT_EQ(client.RemoteSearchZhuYin(u"ㄇㄚˇ", 0, 3, &t), CallResult::kTrue);
    EXPECT_EQ(client.RemoteGetImageBuff(velsearch_test::kPageOnDisc2, &b), CallResult::kFalse);
    ASSERT_EQ(client.RemoteGetHeadBuff(0x99ac, 1, &b), CallResult::kTrue);
  }
  relay.Stop();
  const auto packets = relay.packets();
  // Bind, bind_ack, four requests and four replies make ten even if no reply is split.
  ASSERT_GE(packets.size(), 10u);
  size_t continued = 0;  // fragments that are not the last of their PDU
  for (const auto& p : packets) continued += (p.bytes[3] & 0x02) == 0;
  EXPECT_GT(continued, 0u) << "the session has multi-fragment replies";

  // One TCP segment per PDU, client port 40000, server port 11000; text2pcap keeps the sequence
  // numbers of both directions.
  const std::string text = tmp_.path() + "/session.txt";
  const std::string pcap = tmp_.path() + "/session.pcap";
  {
    // The scope closes the file, so all of it is written before text2pcap reads it.
    std::ofstream out(text);
    for (const auto& p : packets) {
      out << (p.from_client ? "O" : "I") << "\n";
      // Hex dump lines of up to 16 bytes: a PDU of 40 bytes gives offsets 000000, 000010 and
      // 000020, the last with 8 bytes. An offset of zero starts a new packet.
      for (size_t i = 0; i < p.bytes.size(); i += 16) {
        char offset[24];
        std::snprintf(offset, sizeof offset, "%06zx", i);
        out << offset;
        for (size_t j = i; j < std::min(i + 16, p.bytes.size()); ++j) {
          char hex[4];
          std::snprintf(hex, sizeof hex, " %02x", p.bytes[j]);
          out << hex;
        }
        out << "\n";
      }
    }
  }
  int status = 0;
  std::string out = RunCommand("/usr/bin/text2pcap -q -D -T 40000,11000 " + text + " " + pcap + " 2>&1",
                        &status);
  ASSERT_EQ(status, 0) << out;
  const std::string tshark = "/usr/bin/tshark -n -r " + pcap + " -d tcp.port==11000,dcerpc ";
  // The filter prints only packets with a complaint, so empty output is the pass. Since a tshark
  // that failed could print nothing too, the status is checked first.
  out = RunCommand(tshark + "-Y '_ws.malformed || _ws.expert.severity >= warning' 2>/dev/null", &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(out, "") << "tshark found malformed or suspicious packets";

  // Prints one line per packet, the PDU type, a tab and the procedure number. With one PDU per
  // segment, the line count must equal the number of PDUs recorded.
  out = RunCommand(tshark + "-T fields -e dcerpc.pkt_type -e dcerpc.opnum 2>/dev/null", &status);
  ASSERT_EQ(status, 0) << out;
  size_t pdus = 0;
  for (char c : out) pdus += c == '\n';
  EXPECT_EQ(pdus, packets.size()) << out;
  EXPECT_NE(out.find("11"), std::string::npos) << "bind";
  EXPECT_NE(out.find("12"), std::string::npos) << "bind_ack";
  // Type 0 is a request, so "0\t7" is a request for procedure 7, the number the impacket test uses
  // for RemoteGetRecord.
  EXPECT_NE(out.find("0\t7"), std::string::npos) << "request for procedure 7\n" << out;
  EXPECT_NE(out.find("0\t6"), std::string::npos) << "request for procedure 6\n" << out;
}

}  // namespace
