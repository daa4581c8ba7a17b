/*
 * The default fetch_group: it hands the ids and keyword straight to fetch_source_group.
 */
#include "mining/app_handle.hpp"

namespace lanxi {

std::vector<SourceResult> AppHandle::fetch_group(std::span<const std::string> ids, const std::string& keyword) {
    return fetch_source_group(ids, keyword);
}

}  // namespace lanxi
