// Files carried inside the program: the page-object script and the window icons.
#include "shell/app_context.hpp"

// Places a file's bytes in read-only data between global begin and end symbols, then one zero byte
// after the end symbol, so lengths taken as end minus begin exclude that zero.
#define LANXI_EMBED(name, path)                  \
    asm(".section .rodata\n"                     \
        ".balign 16\n"                           \
        ".global " #name "_begin\n" #name        \
        "_begin:\n"                              \
        ".incbin \"" path "\"\n"                 \
        ".global " #name "_end\n" #name "_end:\n" \
        ".byte 0\n"                              \
        ".previous\n");                          \
    extern "C" const unsigned char name##_begin[]; \
    extern "C" const unsigned char name##_end[];

// Each path macro comes from the build; the assembler reads the named file when this unit is
// compiled.
LANXI_EMBED(lanxi_page_object, LANXI_PAGE_OBJECT_PATH)
LANXI_EMBED(lanxi_icon_32, LANXI_ICON_32_PATH)
LANXI_EMBED(lanxi_icon_128, LANXI_ICON_128_PATH)

namespace lanxi {

std::string_view page_object_script() {
    // The bytes are viewed in place in read-only data; nothing is copied or freed.
    return {reinterpret_cast<const char*>(lanxi_page_object_begin),
            static_cast<std::size_t>(lanxi_page_object_end - lanxi_page_object_begin)};
}

std::span<const unsigned char> icon_png_32() {
    return {lanxi_icon_32_begin, static_cast<std::size_t>(lanxi_icon_32_end - lanxi_icon_32_begin)};
}

std::span<const unsigned char> icon_png_128() {
    return {lanxi_icon_128_begin, static_cast<std::size_t>(lanxi_icon_128_end - lanxi_icon_128_begin)};
}

}  // namespace lanxi
