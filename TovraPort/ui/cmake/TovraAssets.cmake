# Fonts and icons come from the npm packages under assets/node_modules (installed by scripts/setup).
# The build copies the ones the window uses into <build>/share/tovra-port, the same layout as an
# installed tree, so the application finds them next to its executable either way.

set(TOVRA_ASSET_TABLES "${PROJECT_SOURCE_DIR}/assets")
set(TOVRA_NODE_MODULES "${TOVRA_ASSET_TABLES}/node_modules")
set(TOVRA_BUILD_ASSET_DIR "${CMAKE_BINARY_DIR}/share/tovra-port")
set(TOVRA_INSTALL_ASSET_DIR "${CMAKE_INSTALL_DATADIR}/tovra-port")

# Reads a two-column, tab-separated table, skipping blank lines and "#" comments, into two lists.
function(tovra_read_table file out_keys out_values)
  file(STRINGS "${file}" lines)
  set(keys)
  set(values)
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*(#|$)")
      continue()
    endif()
    if(NOT line MATCHES "^([^\t]+)\t+([^\t]+)$")
      message(FATAL_ERROR "${file}: not two tab-separated columns: '${line}'")
    endif()
    list(APPEND keys "${CMAKE_MATCH_1}")
    list(APPEND values "${CMAKE_MATCH_2}")
  endforeach()
  set(${out_keys} "${keys}" PARENT_SCOPE)
  set(${out_values} "${values}" PARENT_SCOPE)
endfunction()

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             "${TOVRA_ASSET_TABLES}/fonts.tsv" "${TOVRA_ASSET_TABLES}/icons.tsv")
tovra_read_table("${TOVRA_ASSET_TABLES}/fonts.tsv" TOVRA_FONT_FILES _tovra_font_sources)
tovra_read_table("${TOVRA_ASSET_TABLES}/icons.tsv" _tovra_icon_symbols _tovra_icon_sources)

if(NOT EXISTS "${TOVRA_NODE_MODULES}")
  message(WARNING "assets/node_modules is missing: run scripts/setup. The window will start without its fonts and icons.")
endif()

find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(_tovra_asset_outputs)

# Faces derived with fontTools need an interpreter that has it: the one CMake found, else the system's.
function(tovra_find_fonttools out)
  foreach(candidate "${Python3_EXECUTABLE}" /usr/bin/python3)
    execute_process(COMMAND "${candidate}" -c "import fontTools" RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
    if(NOT failed)
      set(${out} "${candidate}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "python3-fonttools is missing (scripts/setup installs it): the window's counts need "
                      "faces with tabular figures, derived from the bundled fonts at build time.")
endfunction()

foreach(base source IN ZIP_LISTS TOVRA_FONT_FILES _tovra_font_sources)
  set(out "${TOVRA_BUILD_ASSET_DIR}/fonts/${base}.ttf")
  set(in "${TOVRA_NODE_MODULES}/${source}")
  if(source MATCHES "^tabular:(.*)$")
    set(in "${TOVRA_NODE_MODULES}/${CMAKE_MATCH_1}")
    if(NOT TOVRA_FONTTOOLS_PYTHON)
      tovra_find_fonttools(TOVRA_FONTTOOLS_PYTHON)
    endif()
    string(REGEX REPLACE "-[^-]*$" "" family "${base}")
    string(REGEX REPLACE "([a-z])([A-Z])" "\\1 \\2" family "${family}")
    add_custom_command(OUTPUT "${out}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${TOVRA_BUILD_ASSET_DIR}/fonts"
      COMMAND "${TOVRA_FONTTOOLS_PYTHON}" "${CMAKE_CURRENT_LIST_DIR}/tabular_figures.py" --family "${family}" "${in}" "${out}"
      DEPENDS "${in}" "${CMAKE_CURRENT_LIST_DIR}/tabular_figures.py"
      COMMENT "Deriving ${base}.ttf" VERBATIM)
  elseif(source MATCHES "\\.woff$")
    # The family name is the file's base name before the weight, spaced as the views ask for it.
    string(REGEX REPLACE "-[^-]*$" "" family "${base}")
    string(REGEX REPLACE "([a-z])([A-Z])" "\\1 \\2" family "${family}")
    add_custom_command(OUTPUT "${out}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${TOVRA_BUILD_ASSET_DIR}/fonts"
      COMMAND Python3::Interpreter "${CMAKE_CURRENT_LIST_DIR}/woff_to_ttf.py" --family "${family}" "${in}" "${out}"
      DEPENDS "${in}" "${CMAKE_CURRENT_LIST_DIR}/woff_to_ttf.py"
      COMMENT "Unpacking ${base}.ttf" VERBATIM)
  else()
    add_custom_command(OUTPUT "${out}"
      COMMAND ${CMAKE_COMMAND} -E copy "${in}" "${out}"
      DEPENDS "${in}" COMMENT "Copying ${base}.ttf" VERBATIM)
  endif()
  list(APPEND _tovra_asset_outputs "${out}")
endforeach()

foreach(symbol icon IN ZIP_LISTS _tovra_icon_symbols _tovra_icon_sources)
  set(out "${TOVRA_BUILD_ASSET_DIR}/icons/${symbol}.svg")
  set(in "${TOVRA_NODE_MODULES}/lucide-static/icons/${icon}.svg")
  add_custom_command(OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -E copy "${in}" "${out}"
    DEPENDS "${in}" VERBATIM)
  list(APPEND _tovra_asset_outputs "${out}")
endforeach()

# The licences travel with the files they cover.
foreach(license geist/LICENSE.txt @fontsource/stack-sans-notch/LICENSE lucide-static/LICENSE)
  string(REGEX REPLACE "^@fontsource/" "" name "${license}")
  string(REGEX REPLACE "/.*$" "" name "${name}")
  set(out "${TOVRA_BUILD_ASSET_DIR}/licenses/${name}.txt")
  add_custom_command(OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -E copy "${TOVRA_NODE_MODULES}/${license}" "${out}"
    DEPENDS "${TOVRA_NODE_MODULES}/${license}" VERBATIM)
  list(APPEND _tovra_asset_outputs "${out}")
endforeach()

if(EXISTS "${TOVRA_NODE_MODULES}")
  add_custom_target(tovra_assets ALL DEPENDS ${_tovra_asset_outputs})
  install(DIRECTORY "${TOVRA_BUILD_ASSET_DIR}/" DESTINATION "${TOVRA_INSTALL_ASSET_DIR}")
else()
  add_custom_target(tovra_assets)
endif()
