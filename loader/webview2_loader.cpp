// Our stand-in for the WebView2 loader: locates the installed WebKitGTK at
// run time (no link-time dependency), so the module stays small and can be
// carried inside the program as data.
#include "webview2_loader.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The WebKitGTK soname that both dlopen calls below look up by this exact name.
constexpr const char* ENGINE_LIBRARY = "libwebkit2gtk-4.1.so.0";

// The engine already in the process, else loaded by name; null when absent.
void* engine() {
    // The static initializer runs once, on the first call, so the lookup happens only then; a
    // failed load stays null for the rest of the process, and the handle is never closed.
    static void* handle = [] {
        // RTLD_NOLOAD gives a handle only when the library is already mapped and loads nothing;
        // otherwise the second call loads it through the normal library search.
        void* h = dlopen(ENGINE_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
        return h ? h : dlopen(ENGINE_LIBRARY, RTLD_NOW);
    }();
    return handle;
}

template <class Fn>
Fn engine_symbol(const char* name) {
    void* h = engine();
    // A missing library and a missing symbol both give null, and every caller checks each pointer
    // before calling it.
    return h ? reinterpret_cast<Fn>(dlsym(h, name)) : nullptr;
}

using DataManagerNewFn = void* (*)(const char*, ...);
using ContextNewWithManagerFn = void* (*)(void*);
using ContextNewFn = void* (*)();
using UnrefFn = void (*)(void*);
using VersionPartFn = unsigned (*)();

// webkit_website_data_manager_new takes property name/value pairs ended by null.
void* new_data_manager(DataManagerNewFn fn, const char* data_dir, const char* cache_dir) {
    // Only the directories given are passed, and the list always ends with a null char pointer so
    // the variadic terminator has pointer type.
    if (data_dir && cache_dir)
        return fn("base-data-directory", data_dir, "base-cache-directory", cache_dir, static_cast<char*>(nullptr));
    if (data_dir) return fn("base-data-directory", data_dir, static_cast<char*>(nullptr));
    if (cache_dir) return fn("base-cache-directory", cache_dir, static_cast<char*>(nullptr));
    return fn(static_cast<char*>(nullptr));
}

// Reads dot-separated decimal numbers, so "2.44.1" gives {2, 44, 1}; null or empty text, a leading
// non-digit, "2..1", "2." or a trailing letter give false.
bool parse_version(const char* text, std::vector<unsigned long>& parts) {
    if (!text || !*text) return false;
    const char* p = text;
    while (true) {
        if (*p < '0' || *p > '9') return false;
        char* end = nullptr;
        parts.push_back(std::strtoul(p, &end, 10));
        p = end;
        if (*p == '\0') return true;
        if (*p != '.') return false;
        ++p;
    }
}

}  // namespace

extern "C" {

int CreateCoreWebView2EnvironmentWithOptions(const char* data_dir, const char* cache_dir, void** environment) {
    if (!environment) return LANXI_LOADER_E_INVALIDARG;
    *environment = nullptr;
    auto manager_new = engine_symbol<DataManagerNewFn>("webkit_website_data_manager_new");
    auto context_new = engine_symbol<ContextNewWithManagerFn>("webkit_web_context_new_with_website_data_manager");
    auto unref = engine_symbol<UnrefFn>("g_object_unref");
    if (!manager_new || !context_new || !unref) return LANXI_LOADER_E_NOT_FOUND;
    void* manager = new_data_manager(manager_new, data_dir, cache_dir);
    if (!manager) return LANXI_LOADER_E_FAIL;
    void* context = context_new(manager);
    // Runs whether or not a context was made, so the manager is released on both paths.
    unref(manager);  // the context keeps its own reference
    if (!context) return LANXI_LOADER_E_FAIL;
    *environment = context;
    return LANXI_LOADER_OK;
}

int CreateCoreWebView2Environment(void** environment) {
    if (!environment) return LANXI_LOADER_E_INVALIDARG;
    *environment = nullptr;
    // Takes the engine's default context, with no data or cache directories.
    auto context_new = engine_symbol<ContextNewFn>("webkit_web_context_new");
    if (!context_new) return LANXI_LOADER_E_NOT_FOUND;
    *environment = context_new();
    return *environment ? LANXI_LOADER_OK : LANXI_LOADER_E_FAIL;
}

// The first argument is ignored; the symbols are checked before the buffer, so a missing engine
// gives not-found even when the buffer is null.
int GetAvailableCoreWebView2BrowserVersionStringWithOptions(const char*, char* buffer, size_t size) {
    auto major = engine_symbol<VersionPartFn>("webkit_get_major_version");
    auto minor = engine_symbol<VersionPartFn>("webkit_get_minor_version");
    auto micro = engine_symbol<VersionPartFn>("webkit_get_micro_version");
    if (!major || !minor || !micro) return LANXI_LOADER_E_NOT_FOUND;
    if (!buffer) return LANXI_LOADER_E_INVALIDARG;
    int n = std::snprintf(buffer, size, "%u.%u.%u", major(), minor(), micro());
    // snprintf returns the full length it needed, so any value at or above size means the text was
    // cut: "2.44.1" needs size 7 with its terminator, and size 6 gives the buffer error.
    if (n < 0 || static_cast<size_t>(n) >= size) return LANXI_LOADER_E_BUFFER;
    return LANXI_LOADER_OK;
}

int GetAvailableCoreWebView2BrowserVersionString(char* buffer, size_t size) {
    return GetAvailableCoreWebView2BrowserVersionStringWithOptions(nullptr, buffer, size);
}

int CompareBrowserVersions(const char* a, const char* b, int* result) {
    if (!result) return LANXI_LOADER_E_INVALIDARG;
    std::vector<unsigned long> left, right;
    if (!parse_version(a, left) || !parse_version(b, right)) return LANXI_LOADER_E_INVALIDARG;
    // The shorter list is padded with zeros, so "1.2" equals "1.2.0"; the vectors then compare
    // number by number, so "1.10" is above "1.9".
    size_t n = left.size() > right.size() ? left.size() : right.size();
    left.resize(n, 0);
    right.resize(n, 0);
    *result = left < right ? -1 : (right < left ? 1 : 0);
    return LANXI_LOADER_OK;
}

}  // extern "C"
