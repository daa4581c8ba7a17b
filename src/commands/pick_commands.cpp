/*
 * Wraps the platform dialogs for the page. Each picker answers with a JSON object, and ok is
 * false, with empty fields, when nothing usable was chosen. A chosen keyword file is read through
 * read_keyword_file before the reply is built.
 */
#include "commands/pick_commands.hpp"

#include "idle/keyword_file.hpp"
#include "platform/desktop.hpp"
#include "platform/folders.hpp"
#include "text/text.hpp"

namespace lanxi {

namespace {

Json no_keyword_file() {
    return Json{{"keywords", Json::array()}, {"name", ""}, {"ok", false}, {"path", ""}};
}

}  // namespace

Json pick_folder(Dialogs& dialogs, const std::string& title) {
    std::optional<std::string> chosen = dialogs.choose_folder(title);
    // A cancelled dialog and a blank choice give the same ok-false reply.
    if (!chosen || is_blank(*chosen)) return Json{{"ok", false}, {"path", ""}};
    // The path goes out untrimmed; bytes that are no UTF-8 show as U+FFFD.
    return Json{{"ok", true}, {"path", path_to_display(*chosen)}};
}

Json pick_keyword_file(Dialogs& dialogs) {
    const std::vector<FileFilter> filters = {{"文本文件 (*.txt)", "*.txt"}, {"所有文件 (*.*)", "*.*"}};
    std::optional<std::string> chosen = dialogs.choose_file(KEYWORD_FILE_TITLE, filters);
    if (!chosen || is_blank(*chosen)) return no_keyword_file();

    // The file is opened by its exact bytes; only the reply shows display text.
    Result<KeywordFile> read = read_keyword_file(*chosen);
    const std::string shown = path_to_display(*chosen);
    if (!read.ok())
        return Json{{"keywords", Json::array()}, {"msg", read.error()}, {"name", ""}, {"ok", false}, {"path", shown}};
    return Json{{"keywords", read->keywords}, {"name", read->name}, {"ok", true}, {"path", shown}};
}

Result<Json> cmd_pick_folder(const CommandCall& call, AppServices& services) {
    auto title = read_arg<std::optional<std::string>>(call, "title");
    if (!title) return title.failure();
    // `title` is optional; when it is absent, the default save-folder title is used.
    return pick_folder(services.dialogs, title->value_or(DEFAULT_FOLDER_TITLE));
}

Result<Json> cmd_pick_keyword_file(const CommandCall&, AppServices& services) {
    return pick_keyword_file(services.dialogs);
}

}  // namespace lanxi
