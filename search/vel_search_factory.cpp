/*
 * Builds a search control on top of one of two roads, local or network. CreateVelSearchCtrl reads
 * the installation's Version value, lets IsNetworkVersion judge it, and moves the chosen road into
 * the control along with the same decision as a flag, so the two agree. In a build without
 * ETOVASK_HAVE_RPC the name NetworkRoad is an alias for a road that refuses its requests, which
 * lets the selection code compile unchanged.
 */
#include "search/vel_search_factory.h"

#include <string>

#include "search/local_road.h"
#include "search/product_registry.h"
#ifdef ETOVASK_HAVE_RPC
#include "search/network_road.h"
#endif

namespace velsearch {
namespace {

#ifndef ETOVASK_HAVE_RPC
// Stands in for the network road in builds without the server client: every request fails as
// it would with no binding.
class OfflineRoad : public SearchRoad {
 public:
  bool Initial(std::u16string_view) override { return false; }
  // The out parameter is left untouched, here and in the overrides below, so a caller may look at
  // it only after a true result.
  bool SearchWord(char16_t, int32_t, int32_t, int32_t, Document*) override { return false; }
  bool SearchWordPage(char16_t, char16_t, char16_t, int32_t, int32_t, int32_t, Document*) override { return false; }
  bool SearchOrder(std::u16string_view, int32_t, int32_t, int32_t, Document*) override { return false; }
  bool SearchZhuYin(std::u16string_view, int32_t, int32_t, Document*) override { return false; }
  bool SearchPinYin(std::u16string_view, int32_t, int32_t, Document*) override { return false; }
  bool SearchStroke(int16_t, int32_t, int32_t, int32_t, Document*) override { return false; }
  bool SearchRadStroke(char16_t, int16_t, int16_t, int32_t, int32_t, int32_t, Document*) override { return false; }
  bool SearchYinDu(std::u16string_view, int32_t, int32_t, Document*) override { return false; }
  bool SearchXunDu(std::u16string_view, int32_t, int32_t, Document*) override { return false; }
  bool GetRecord(int32_t, Document*) override { return false; }
  bool GetJapanVoice(char16_t, Document*) override { return false; }
  // Returns a struct instead of a bool, so the refusal is a default-constructed reply.
  ImageReply GetImage(int32_t, bool) override { return ImageReply(); }
  bool GetHeadBuff(int32_t, int32_t, Block*) override { return false; }
  bool GetVoiceBuff(std::u16string_view, Block*) override { return false; }
};
using NetworkRoad = OfflineRoad;
#endif

}  // namespace

// The comparison is case-sensitive and does not trim: "client" or "CLIENT " gives the local road.
bool IsNetworkVersion(std::string_view version) { return version == "CLIENT"; }

std::unique_ptr<CVelSearchCtrl> CreateVelSearchCtrl() {
  // Construction only reads: the product key is the installer's to create.
  std::string version;
  // The && keeps a failed read from being judged at all: without a readable value `network` is
  // false and the local road is used.
  const bool network = ReadVersion(&version) && IsNetworkVersion(version);
  std::unique_ptr<SearchRoad> road;
  if (network) {
    // In a build without the server client this is OfflineRoad, and the control still reports a
    // network road; there is no fallback to local data.
    road = std::make_unique<NetworkRoad>();
  } else {
    road = std::make_unique<LocalRoad>();
  }
  return std::make_unique<CVelSearchCtrl>(std::move(road), network);
}

}  // namespace velsearch
