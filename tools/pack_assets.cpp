// Build tool: packs a page folder into a C++ asset table.
//   pack_assets <page folder> <output .cpp> <function name>
// Every regular file becomes an entry keyed "/<path inside the folder>",
// stored Brotli-compressed; the script hash is the SHA-256 of "/main.js" as
// served (its bytes exactly), for the page's script-src.
// A folder with a "main.js.list" keeps its script in sources: the list names
// them, one a line, in their order (blank lines and lines starting with "#"
// aside), and "/main.js" is those files joined as they are. Neither the list
// nor its sources are entries of their own.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Entry {
    std::string key;
    std::string data;
    std::string stored;
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> listed_names(const std::string& list) {
    std::vector<std::string> names;
    std::istringstream in(list);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        names.push_back(line);
    }
    return names;
}

// The sources named by the list, joined in its order. Each ends with a line
// feed, so that no source's last line runs into the next one's first.
std::string joined_script(const fs::path& root, const std::vector<std::string>& names) {
    if (names.empty()) throw std::runtime_error("main.js.list names no source");
    std::string script;
    for (const auto& name : names) {
        fs::path path = root / name;
        if (name.find('/') != std::string::npos || !fs::is_regular_file(path))
            throw std::runtime_error("main.js.list: no source file " + name + " beside it");
        std::string text = read_file(path);
        if (text.empty() || text.back() != '\n') throw std::runtime_error(name + " does not end with a line feed");
        script += text;
    }
    return script;
}

std::string brotli(const std::string& data) {
    std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
    if (size == 0) size = data.size() + 1024;
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, data.size(),
                               reinterpret_cast<const uint8_t*>(data.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data())))
        throw std::runtime_error("brotli compression failed");
    out.resize(size);
    return out;
}

std::string sha256_source(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr))
        throw std::runtime_error("sha256 failed");
    std::string b64(4 * ((len + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, static_cast<int>(len));
    b64.resize(static_cast<std::size_t>(n));
    return "'sha256-" + b64 + "'";
}

std::string cpp_string(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: pack_assets <page folder> <output .cpp> <function name>\n");
        return 2;
    }
    try {
        fs::path root = argv[1];
        std::vector<Entry> entries;
        const fs::path list = root / "main.js.list";
        std::vector<std::string> sources;
        if (fs::is_regular_file(list)) {
            sources = listed_names(read_file(list));
            if (fs::exists(root / "main.js"))
                throw std::runtime_error("the page folder has both main.js and main.js.list");
            Entry e;
            e.key = "/main.js";
            e.data = joined_script(root, sources);
            e.stored = brotli(e.data);
            entries.push_back(std::move(e));
            sources.push_back("main.js.list");
        }
        for (const auto& item : fs::recursive_directory_iterator(root)) {
            if (!item.is_regular_file()) continue;
            std::string name = fs::relative(item.path(), root).generic_string();
            if (std::find(sources.begin(), sources.end(), name) != sources.end()) continue;
            Entry e;
            e.key = "/" + name;
            e.data = read_file(item.path());
            e.stored = brotli(e.data);
            entries.push_back(std::move(e));
        }
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
        auto script = std::find_if(entries.begin(), entries.end(), [](const Entry& e) { return e.key == "/main.js"; });
        if (script == entries.end()) throw std::runtime_error("the page folder has no main.js");

        std::ostringstream out;
        out << "// Generated by pack_assets from " << root.generic_string() << "; do not edit.\n"
            << "#include \"shell/asset_table.hpp\"\n\nnamespace lanxi {\nnamespace {\n\n";
        for (std::size_t i = 0; i < entries.size(); ++i) {
            out << "const unsigned char STORED_" << i << "[] = {";
            for (std::size_t j = 0; j < entries[i].stored.size(); ++j) {
                if (j % 20 == 0) out << "\n";
                out << static_cast<unsigned>(static_cast<unsigned char>(entries[i].stored[j])) << ",";
            }
            out << "\n};\n";
        }
        out << "\nconst PackedAsset ENTRIES[] = {\n";
        for (std::size_t i = 0; i < entries.size(); ++i)
            out << "    {" << cpp_string(entries[i].key) << ", {STORED_" << i << ", sizeof STORED_" << i << "}, "
                << entries[i].data.size() << "u},\n";
        out << "};\n\n}  // namespace\n\n"
            << "AssetTable " << argv[3] << "() { return AssetTable(ENTRIES, " << cpp_string(sha256_source(script->data))
            << "); }\n\n}  // namespace lanxi\n";

        std::string text = out.str();
        fs::path target = argv[2];
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        std::ofstream file(target, std::ios::binary | std::ios::trunc);
        file << text;
        return file ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pack_assets: %s\n", e.what());
        return 1;
    }
}
