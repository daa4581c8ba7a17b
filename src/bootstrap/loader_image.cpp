// The loader module's bytes, taken in at build time.
#include "bootstrap/webview2_loader.hpp"

#ifndef LANXI_LOADER_IMAGE_PATH
#error "LANXI_LOADER_IMAGE_PATH names the built loader module"
#endif

// Embeds the built module file into read-only data between two labels, and stores its byte length
// as a 64-bit value that the assembler computes from the label difference.
asm(".section .rodata\n"
    ".balign 16\n"
    ".global lanxi_loader_image_begin\n"
    "lanxi_loader_image_begin:\n"
    ".incbin \"" LANXI_LOADER_IMAGE_PATH "\"\n"
    "lanxi_loader_image_end:\n"
    ".balign 8\n"
    ".global lanxi_loader_image_size\n"
    "lanxi_loader_image_size:\n"
    ".quad lanxi_loader_image_end - lanxi_loader_image_begin\n"
    ".previous\n");

extern "C" const unsigned char lanxi_loader_image_begin[];
extern "C" const std::uint64_t lanxi_loader_image_size;

namespace lanxi {

// The view covers bytes in the program's read-only data, so it stays valid for the whole process.
std::span<const unsigned char> loader_image() {
    return {lanxi_loader_image_begin, static_cast<std::size_t>(lanxi_loader_image_size)};
}

std::uint64_t loader_file_size() { return lanxi_loader_image_size; }

}  // namespace lanxi
