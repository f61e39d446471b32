# Writes OUTPUT, a C++ source that holds the documents DOCUMENTS (a
# ;-separated list of paths) as byte arrays with DOS line ends, whatever line
# ends the checkout gave the files. Run with cmake -P at build time.
set(arrays "")
set(entries "")
set(index 0)
foreach(path IN LISTS DOCUMENTS)
  get_filename_component(name "${path}" NAME)
  file(READ "${path}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Every pair is one "0xNN," token, so the replacements stay aligned.
  string(REPLACE "0x0d,0x0a," "0x0a," bytes "${bytes}")
  string(REPLACE "0x0a," "0x0d,0x0a," bytes "${bytes}")
  string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
  string(APPEND arrays "const unsigned char kDocument${index}[] = {\n    ${bytes}};\n")
  string(APPEND entries "    {\"${name}\", {reinterpret_cast<const char*>(kDocument${index}), sizeof kDocument${index}}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp" "// Generated from docs/ by cmake/embed_documents.cmake; do not edit.\n"
  "#include \"platform/documents.h\"\n\nnamespace {\n\n${arrays}\n"
  "const ShippedDocument kDocuments[] = {\n${entries}};\n\n}  // namespace\n\n"
  "std::span<const ShippedDocument> shippedDocuments() { return kDocuments; }\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
