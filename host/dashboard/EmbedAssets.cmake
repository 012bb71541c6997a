# Writes OUTPUT: a C++ source holding each file of ASSETS as a string view,
# for findDashboardAsset. Run at build time (cmake -P) so an edited page
# rebuilds the program.
set(body "")
set(table "")
set(index 0)
foreach(path IN LISTS ASSETS)
  get_filename_component(name ${path} NAME)
  get_filename_component(ext ${path} EXT)
  if(ext STREQUAL ".html")
    set(type "text/html; charset=utf-8")
  elseif(ext STREQUAL ".css")
    set(type "text/css; charset=utf-8")
  elseif(ext STREQUAL ".js")
    set(type "text/javascript; charset=utf-8")
  elseif(ext STREQUAL ".svg")
    set(type "image/svg+xml")
  else()
    set(type "application/octet-stream")
  endif()
  file(READ ${path} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(LENGTH "${hex}" hexLength)
  math(EXPR length "${hexLength} / 2")
  string(APPEND body "constexpr char asset${index}[] = {${bytes} 0};\n")
  string(APPEND table "    {\"${name}\", \"${type}\", std::string_view(asset${index}, ${length})},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUTPUT}.tmp "// Generated from host/dashboard/web by EmbedAssets.cmake.\n"
  "#include \"host/dashboard/DashboardAssets.h\"\n\n#include <array>\n\nnamespace orvane {\nnamespace {\n"
  "${body}\nconstexpr std::array<DashboardAsset, ${index}> assets{{\n${table}}};\n}  // namespace\n\n"
  "std::optional<DashboardAsset> findDashboardAsset(std::string_view name) {\n"
  "    for (const auto& asset : assets) {\n        if (asset.name == name) return asset;\n    }\n"
  "    return std::nullopt;\n}\n\n}  // namespace orvane\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
