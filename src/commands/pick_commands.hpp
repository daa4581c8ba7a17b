#pragma once
// The folder and keyword-file pickers of the page.
#include "commands/command.hpp"
#include "text/json.hpp"

#include <string>

namespace lanxi {

class Dialogs;

inline constexpr const char* DEFAULT_FOLDER_TITLE = "选择保存目录";
inline constexpr const char* KEYWORD_FILE_TITLE = "选择关键词文件（一行一个）";

// {ok, path}: ok false and path "" when the dialog gave no usable folder.
Json pick_folder(Dialogs& dialogs, const std::string& title);
// {keywords, [msg,] name, ok, path}.
Json pick_keyword_file(Dialogs& dialogs);

// Command bodies: `pick_folder` (optional `title`) and `pick_keyword_file`.
Result<Json> cmd_pick_folder(const CommandCall& call, AppServices& services);
Result<Json> cmd_pick_keyword_file(const CommandCall& call, AppServices& services);

}  // namespace lanxi
