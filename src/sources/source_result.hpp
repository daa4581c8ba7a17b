#pragma once
#include "platform/result.hpp"

#include <span>
#include <string>
#include <vector>

namespace lanxi {

// The outcome of one source for one keyword: a word list (possibly empty)
// or a short error text.
using SourceResult = Result<std::vector<std::string>>;

// Asks every source of `ids` for `keyword` at once and gives the results in
// the order of `ids`, whatever order they finished in.
std::vector<SourceResult> fetch_source_group(std::span<const std::string> ids, const std::string& keyword);

}  // namespace lanxi
