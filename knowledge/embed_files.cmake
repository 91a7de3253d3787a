# Writes a C++ source holding the given files byte for byte, in the given order.
#   cmake -DROOT=<folder> -DFILES=<a,b,...> -DOUTPUT=<file.cc> -P embed_files.cmake
set(body "// Generated from knowledge/mcp by embed_files.cmake; do not edit.\n#include \"knowledge/mcp_package.h\"\n\nnamespace knowledge {\nnamespace {\n")
set(rows "")
set(n 0)
string(REPLACE "," ";" FILES "${FILES}")
foreach(relative IN LISTS FILES)
  file(READ "${ROOT}/${relative}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # One extra byte keeps an empty file's array legal; the view never includes it.
  string(APPEND body "const unsigned char k${n}[] = {\n${bytes}0};\n")
  string(APPEND rows "    {\"${relative}\", std::string_view(reinterpret_cast<const char*>(k${n}), ${size})},\n")
  math(EXPR n "${n} + 1")
endforeach()
string(APPEND body "\nconst PackageFile kFiles[] = {\n${rows}};\n\n}  // namespace\n\n")
string(APPEND body "std::span<const PackageFile> mcp_package_files() { return kFiles; }\n\n}  // namespace knowledge\n")
file(WRITE "${OUTPUT}" "${body}")
