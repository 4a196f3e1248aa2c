// The reader on any bytes, then every transfer decoding on every entity's
// body whatever its header says.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mime/IpMessage.h"

using namespace wm::mime;

namespace {

void decodeAll(TIpMimeEntity &e)
{
    const TIpMimeEncodingMethod given = e.TransferEncoding;
    for (TIpMimeEncodingMethod m : {em7Bit, em8Bit, emBase64, emBinary, emBinHex, emQuoted, emUUEncode, emUnknown}) {
        e.TransferEncoding = m;
        std::string out;
        try {
            e.DecodeBodyTo(out);
        } catch (const TIpMimeError &) {
        }
    }
    e.TransferEncoding = given;
    for (int i = 0; i < e.SubParts.Count(); ++i) decodeAll(*e.SubParts[i]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TIpMessage m;
    m.LoadRawMessage(std::string(reinterpret_cast<const char *>(data), size));
    decodeAll(m);
    (void)m.FindPlainPart();
    (void)m.FindHtmlPart();
    return 0;
}
