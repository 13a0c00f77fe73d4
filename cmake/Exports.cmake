# kiso_exports(<target> <names file>)
#
# A shared library of ours exports exactly the names listed in <names file>
# (one a line; blank lines and lines starting with # are skipped), through a
# version script made from the list; everything else, C++ symbols and
# unique objects included, stays inside. The list is also copied to
# build/exports/<output name>.txt, where the export check reads what each
# library in build/bin may export.
#
# C++ names are refused by the check, except in a library whose interface is
# itself a C++ class: its list says so with the line "# interface: C++ class"
# and names the class's members by their mangled names.
set(KISO_EXPORTS_DIR ${CMAKE_BINARY_DIR}/exports)

function(kiso_exports target names_file)
  if(NOT IS_ABSOLUTE "${names_file}")
    set(names_file ${CMAKE_CURRENT_SOURCE_DIR}/${names_file})
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${names_file})
  file(STRINGS ${names_file} lines)
  set(names "")
  set(cxx_interface OFF)
  foreach(line ${lines})
    string(STRIP "${line}" line)
    if(line STREQUAL "# interface: C++ class")
      set(cxx_interface ON)
    endif()
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    list(APPEND names ${line})
  endforeach()
  get_target_property(out ${target} OUTPUT_NAME)
  if(NOT out)
    set(out ${target})
  endif()
  set(script "{\n")
  if(names)
    string(APPEND script "  global:\n")
    foreach(n ${names})
      string(APPEND script "    ${n};\n")
    endforeach()
  endif()
  string(APPEND script "  local: *;\n};\n")
  file(WRITE ${KISO_EXPORTS_DIR}/${out}.map "${script}")
  list(JOIN names "\n" listed)
  file(WRITE ${KISO_EXPORTS_DIR}/${out}.txt "${listed}\n")
  if(cxx_interface)
    file(WRITE ${KISO_EXPORTS_DIR}/${out}.cxx-interface "")
  else()
    file(REMOVE ${KISO_EXPORTS_DIR}/${out}.cxx-interface)
  endif()
  target_link_options(${target} PRIVATE -Wl,--version-script=${KISO_EXPORTS_DIR}/${out}.map)
  set_property(GLOBAL APPEND PROPERTY KISO_SHARED_LIBRARIES ${target})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${KISO_EXPORTS_DIR}/${out}.map ${names_file})
endfunction()
