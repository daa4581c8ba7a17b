// Placeholder until the HTTPS sources land: every source reports itself as not built.
#include "sources/source_result.hpp"

namespace lanxi {

std::vector<SourceResult> fetch_source_group(std::span<const std::string> ids, const std::string&) {
    std::vector<SourceResult> out;
    for (const auto& id : ids) out.push_back(SourceResult::failure("未实现的来源：" + id));
    return out;
}

}  // namespace lanxi
