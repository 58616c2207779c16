// The server's view of a client: bind and request PDUs, and the stub data of every procedure.
#include <cstddef>
#include <cstdint>
#include <span>

#include "search/rpc/pdu.h"
#include "search/rpc/stubs.h"

using namespace search_rpc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> in(data, size);
  PduHeader header;
  if (ParseHeader(in, &header) && header.frag_length <= in.size()) {
    const auto pdu = in.first(header.frag_length);
    BindPdu bind;
    RequestPdu request;
    ParseBind(pdu, header, &bind);
    if (ParseRequest(pdu, header, &request)) {
      ProcedureArgs args;
      UnmarshalRequest(request.opnum, request.stub, header.little_endian, &args);
    }
  }
  // And the stub parser on its own, for every procedure's signature.
  if (size >= 1) {
    ProcedureArgs args;
    UnmarshalRequest(data[0] % (kProcedureCount + 1), in.subspan(1), (data[0] & 0x80) == 0, &args);
  }
  return 0;
}
