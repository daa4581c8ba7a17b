/* Entry points of our "WebView2Loader.dll": the module that finds the web
 * engine installed on the system and creates the shell's environment (a
 * WebKitWebContext) from it. Results follow the HRESULT convention: 0 is
 * success, a negative value a failure. */
#ifndef LANXI_WEBVIEW2_LOADER_H
#define LANXI_WEBVIEW2_LOADER_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LANXI_LOADER_OK 0
#define LANXI_LOADER_E_FAIL ((int)0x80004005)
#define LANXI_LOADER_E_INVALIDARG ((int)0x80070057)
#define LANXI_LOADER_E_NOT_FOUND ((int)0x80070002)
#define LANXI_LOADER_E_BUFFER ((int)0x8007007A)

/* Creates a web context whose website data and cache live in the given
 * folders (NULL for the engine's defaults). On success *environment holds a
 * new reference to a WebKitWebContext. */
int CreateCoreWebView2EnvironmentWithOptions(const char* data_dir, const char* cache_dir, void** environment);
/* The same with the engine's default folders. */
int CreateCoreWebView2Environment(void** environment);

/* Writes the engine's version ("2.50.6") with its terminating zero into
 * buffer; LANXI_LOADER_E_BUFFER when it does not fit. data_dir is unused. */
int GetAvailableCoreWebView2BrowserVersionStringWithOptions(const char* data_dir, char* buffer, size_t size);
int GetAvailableCoreWebView2BrowserVersionString(char* buffer, size_t size);

/* Compares two dotted version texts number by number (missing parts count as
 * 0): *result is -1, 0 or 1. */
int CompareBrowserVersions(const char* a, const char* b, int* result);

typedef int (*CreateEnvironmentWithOptionsFn)(const char*, const char*, void**);
typedef int (*GetBrowserVersionFn)(char*, size_t);

#ifdef __cplusplus
}
#endif

#endif
