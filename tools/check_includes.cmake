# cmake -DROOT=<folder> -P check_includes.cmake
# Fails when a C or C++ file below ROOT includes a path with a ".." part. A
# quoted include looks in the including file's own folder first, so
# "../commands/command.hpp" from mining/ would reach a layer that the include
# roots keep out of sight; "mining/../commands/…" would through the root's link.
if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<folder> -P check_includes.cmake")
endif()
file(GLOB_RECURSE files LIST_DIRECTORIES false
  ${ROOT}/*.cpp ${ROOT}/*.hpp ${ROOT}/*.c ${ROOT}/*.h ${ROOT}/*.inc)
list(SORT files)
set(count 0)
foreach(file IN LISTS files)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)" AND CMAKE_MATCH_1 MATCHES "(^|/)\\.\\.(/|$)")
      file(RELATIVE_PATH name ${ROOT} ${file})
      message(NOTICE "${name}: ${line}")
      math(EXPR count "${count} + 1")
    endif()
  endforeach()
endforeach()
if(count GREATER 0)
  message(FATAL_ERROR "${count} include(s) climb out of their folder; "
    "name the layer from the include root instead (\"commands/command.hpp\")")
endif()
