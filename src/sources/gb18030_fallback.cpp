// Stand-in until the WHATWG GB18030 decoder lands; the real one replaces it.
#include "text/text.hpp"

#include <unicode/ucnv.h>

#include <memory>
#include <vector>

namespace lanxi {

// Weak, so a strong definition elsewhere in the link takes its place. Converts to UTF-8 with ICU;
// if the converter cannot open or the conversion fails, the bytes come back unchanged. The output
// buffer allows four bytes per input byte plus four.
__attribute__((weak)) std::string decode_gb18030(std::string_view bytes) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, void (*)(UConverter*)> conv(ucnv_open("gb18030", &status), ucnv_close);
    if (U_FAILURE(status)) return std::string(bytes);
    std::vector<char> out(bytes.size() * 4 + 4);
    int32_t n = ucnv_toAlgorithmic(UCNV_UTF8, conv.get(), out.data(), static_cast<int32_t>(out.size()), bytes.data(),
                                   static_cast<int32_t>(bytes.size()), &status);
    if (U_FAILURE(status)) return std::string(bytes);
    return std::string(out.data(), static_cast<std::size_t>(n));
}

}  // namespace lanxi
