/*
 * Answers each dictionary request with one remote call on a client shared by the whole process.
 * Initial has to succeed first: it finds the server address, binds the client to it and probes the
 * server. Each request method then lets the client fill a reply local to that call, and small
 * helpers turn the reply and its CallResult into a document, a block or an image reply. As the
 * objects share one client, a Bind or Unbind made through one of them acts on the binding the
 * others use.
 */
#include "search/network_road.h"

#include "platform/ini.h"
#include "platform/text.h"
#include "search/product_registry.h"
#include "search/rpc/rpc_client.h"

namespace velsearch {
namespace {

using search_rpc::CallResult;

// The binding is the interface's implicit one: one per process, whatever the number of
// controls.
search_rpc::SearchServerClient& Server() {
  // Built on the first call to Server(), so a process that never takes this road makes no client.
  static search_rpc::SearchServerClient client;
  return client;
}

// Only the low eight bits of a flag travel: 1 stays 1, -1 becomes 255 and 256 becomes 0.
uint8_t LowByte(int32_t flag) { return static_cast<uint8_t>(flag & 0xFF); }

// A TRUE reply becomes the held document (the client has checked that it ends in a NUL).
bool TakeDocument(CallResult r, search_rpc::TextReply& reply, Document* doc) {
  // Cleared before the result is looked at, so a failed call can't leave the document of an
  // earlier request behind.
  doc->reset();
  if (r != CallResult::kTrue) return false;
  // The last unit is the NUL and is left out: five units give a text of four. A lone NUL gives a
  // document that is present but empty, while a reply without units returns true with no document.
  if (!reply.units.empty()) doc->emplace(reply.units.data(), reply.units.size() - 1);
  return true;
}

// Unlike TakeDocument, a failed call leaves the caller's block as it was.
bool TakeBlock(CallResult r, const search_rpc::ByteReply& reply, Block* block) {
  if (r != CallResult::kTrue) return false;
  *block = Block::CopyOf(reply.bytes.data(), reply.bytes.size());
  return true;
}

}  // namespace

NetworkRoad::NetworkRoad() = default;

// The binding is the process's, not this control's: destroying any network-road control frees
// it and closes its connection, so nothing can reach the server without a new Initial.
NetworkRoad::~NetworkRoad() { Server().Unbind(); }

bool NetworkRoad::ReadServerAddress(std::string* address) {
  std::string root;
  if (!ReadRootPath(&root)) return false;
  // A separator is added only when the folder ends in neither kind of slash, so the file name
  // never runs into the folder's name.
  if (root.back() != '/' && root.back() != '\\') root += '/';
  std::u16string ip = platform::GetPrivateProfileString(u"SERVERINFO", u"ServerIP", u"", 255, root + "userinfo.ini");
  // An empty address stops here, before Initial could bind to it.
  if (ip.empty()) return false;
  *address = platform::Utf16ToUtf8(ip);
  return true;
}

// The path is ignored, because the server's address comes from the install folder. Each step needs
// the one before it, and the first failure ends the sequence.
bool NetworkRoad::Initial(std::u16string_view) {
  if (!ReadServerAddress(&szServerAddress)) return false;
  if (!Server().Bind(szServerAddress)) return false;
  return Server().ProbeServer();
}

bool NetworkRoad::SearchWord(char16_t word, int32_t transform, int32_t start, int32_t length, Document* doc) {
  search_rpc::TextReply reply;
  // The cast keeps the sixteen bits of the character but not its sign: 0x9F8D travels as -24691.
  // `reply` goes by reference, and the remote call has filled it by the time TakeDocument's body
  // reads it.
  return TakeDocument(Server().RemoteSearchWord(static_cast<int16_t>(word), transform, start, length, &reply),
                      reply, doc);
}

bool NetworkRoad::SearchWordPage(char16_t w1, char16_t w2, char16_t w3, int32_t transform, int32_t start,
                                 int32_t length, Document* doc) {
  search_rpc::TextReply reply;
  // A zero character is sent like any other; it is not dropped on this side, as LocalRoad does.
  return TakeDocument(Server().RemoteSearchWordPage(static_cast<int16_t>(w1), static_cast<int16_t>(w2),
                                                    static_cast<int16_t>(w3), transform, start, length, &reply),
                      reply, doc);
}

bool NetworkRoad::SearchOrder(std::u16string_view order, int32_t bNew, int32_t start, int32_t length, Document* doc) {
  search_rpc::TextReply reply;
  return TakeDocument(Server().RemoteSearchOrder(order, LowByte(bNew), start, length, &reply), reply, doc);
}

bool NetworkRoad::SearchZhuYin(std::u16string_view reading, int32_t start, int32_t length, Document* doc) {
  search_rpc::TextReply reply;
  return TakeDocument(Server().RemoteSearchZhuYin(reading, start, length, &reply), reply, doc);
}

bool NetworkRoad::SearchPinYin(std::u16string_view reading, int32_t start, int32_t length, Document* doc) {
  search_rpc::TextReply reply;
  return TakeDocument(Server().RemoteSearchPinYin(reading, start, length, &reply), reply, doc);
}

bool NetworkRoad::SearchStroke(int16_t strokes, int32_t bNew, int32_t start, int32_t length, Document* doc) {
  search_rpc::TextReply reply;
  return TakeDocument(Server().RemoteSearchStroke(strokes, LowByte(bNew), start, length, &reply), reply, doc);
}

bool NetworkRoad::SearchRadStroke(char16_t radical, int16_t first, int16_t last, int32_t bNew, int32_t start,
                                  int32_t length, Document* doc) {
  search_rpc::TextReply reply;
  return TakeDocument(Server().RemoteSearchRadStroke(static_cast<int16_t>(radical), first, last, LowByte(bNew),
                                                     start, length, &reply),
                      reply, doc);
}

bool NetworkRoad::SearchYinDu(std::u16string_view reading, int32_t start, int32_t length, Document* doc) {
  search_rpc::TextReply reply;
  return TakeDocument(Server().RemoteSearchYinDu(reading, start, length, &reply), reply, doc);
}

bool NetworkRoad::SearchXunDu(std::u16string_view reading, int32_t start, int32_t length, Document* doc) {
  search_rpc::TextReply reply;
  return TakeDocument(Server().RemoteSearchXunDu(reading, start, length, &reply), reply, doc);
}

bool NetworkRoad::GetRecord(int32_t record_no, Document* doc) {
  search_rpc::TextReply reply;
  return TakeDocument(Server().RemoteGetRecord(record_no, &reply), reply, doc);
}

bool NetworkRoad::GetJapanVoice(char16_t character, Document* doc) {
  search_rpc::TextReply reply;
  return TakeDocument(Server().RemoteGetJapanVoice(static_cast<int16_t>(character), &reply), reply, doc);
}

ImageReply NetworkRoad::GetImage(int32_t index, bool entry_image) {
  search_rpc::ByteReply bytes;
  CallResult r = entry_image ? Server().RemoteGetImageBuffHeader(index, &bytes) : Server().RemoteGetImageBuff(index, &bytes);
  ImageReply reply;
  // A false result can still carry an answer, so `present` tells a text from a plain failure. A
  // true result whose block is empty, and any other failure, leave `kind` at its default.
  if (r == CallResult::kTrue) {
    reply.block = Block::CopyOf(bytes.bytes.data(), bytes.bytes.size());
    if (!reply.block.empty()) reply.kind = ImageReply::kImage;
  } else if (r == CallResult::kFalse && bytes.present) {
    // The server's text in place of the image: the disc prompt, or another text.
    reply.kind = ImageReply::kText;
    reply.block = Block::CopyOf(bytes.bytes.data(), bytes.bytes.size());
  }
  return reply;
}

bool NetworkRoad::GetHeadBuff(int32_t index, int32_t bNew, Block* block) {
  search_rpc::ByteReply reply;
  return TakeBlock(Server().RemoteGetHeadBuff(index, LowByte(bNew), &reply), reply, block);
}

bool NetworkRoad::GetVoiceBuff(std::u16string_view reading, Block* block) {
  search_rpc::ByteReply reply;
  return TakeBlock(Server().RemoteGetVoiceBuff(reading, &reply), reply, block);
}

}  // namespace velsearch
