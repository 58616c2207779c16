// The SearchServer RPC interface: the constants that client and server must agree on.
//
// Both sides include this one header, so the interface identity and the procedure numbers
// cannot drift apart. The procedure numbers are the wire contract: they never change, and the
// two procedures nothing calls keep their slots so that every later number stays put.
#ifndef ETOVASK_SEARCH_RPC_SEARCH_SERVER_INTERFACE_H_
#define ETOVASK_SEARCH_RPC_SEARCH_SERVER_INTERFACE_H_

#include <array>
#include <cstdint>

namespace search_rpc {

// A DCE UUID in its textual field layout (time_low, time_mid, time_hi_and_version, then the
// eight clock-sequence and node bytes); encoding it in either byte order is the PDU layer's job.
struct Uuid {
  uint32_t time_low;
  uint16_t time_mid;
  uint16_t time_hi_and_version;
  std::array<uint8_t, 8> clock_seq_and_node;

  friend bool operator==(const Uuid&, const Uuid&) = default;
};

// Interface SearchServer, version 1.0: 5e1d7a62-0c3b-4f58-9a47-2b8e6d1c9f30.
inline constexpr Uuid kSearchServerUuid = {
    0x5e1d7a62, 0x0c3b, 0x4f58, {0x9a, 0x47, 0x2b, 0x8e, 0x6d, 0x1c, 0x9f, 0x30}};
inline constexpr uint16_t kSearchServerVersionMajor = 1;
inline constexpr uint16_t kSearchServerVersionMinor = 0;

// NDR transfer syntax 8a885d04-1ceb-11c9-9fe8-08002b104860, version 2.0.
inline constexpr Uuid kNdrTransferSyntax = {
    0x8a885d04, 0x1ceb, 0x11c9, {0x9f, 0xe8, 0x08, 0x00, 0x2b, 0x10, 0x48, 0x60}};
inline constexpr uint32_t kNdrTransferSyntaxVersion = 2;

// The server's TCP port; the environment variable lets a test run its own server beside it.
inline constexpr uint16_t kSearchServerPort = 11000;
inline constexpr const char* kPortEnvironmentVariable = "ETOVASK_RPC_PORT";

enum Procedure : uint16_t {
  kRemoteUnusedText = 0,
  kRemoteSearchZhuYin = 1,
  kRemoteSearchPinYin = 2,
  kRemoteUnusedSearch = 3,
  kRemoteSearchOrder = 4,
  kRemoteSearchWord = 5,
  kRemoteGetHeadBuff = 6,
  kRemoteGetRecord = 7,
  kRemoteGetImageBuffHeader = 8,
  kRemoteGetImageBuff = 9,
  kRemoteSearchStroke = 10,
  kRemoteGetVoiceBuff = 11,
  kRemoteSearchRadStroke = 12,
  kRemoteGetJapanVoice = 13,
  kRemoteSearchYinDu = 14,
  kRemoteSearchXunDu = 15,
  kRemoteSearchWordPage = 16,
};
inline constexpr uint16_t kProcedureCount = 17;

// Every reply array, text or bytes, is refused beyond this size before any of it is allocated:
// the largest real reply (a book page image) is a few hundred kilobytes.
inline constexpr uint32_t kMaxReplyBytes = 64u * 1024u * 1024u;

// What the server answers an image request with when the data disc holding the image is absent.
inline constexpr char16_t kDiscPrompt1[] = u"請放入第1張光盤";
inline constexpr char16_t kDiscPrompt2[] = u"請放入第2張光盤";

}  // namespace search_rpc

#endif  // ETOVASK_SEARCH_RPC_SEARCH_SERVER_INTERFACE_H_
