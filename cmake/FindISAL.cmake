# FindISAL: Intel's ISA-L (Debian's libisal-dev), for its fast inflate.
# Debian ships no CMake package for it.
#
# Defines the imported target ISAL::isal (isa-l/igzip_lib.h, libisal).
find_path(ISAL_INCLUDE_DIR isa-l/igzip_lib.h)
find_library(ISAL_LIBRARY isal)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(ISAL REQUIRED_VARS ISAL_INCLUDE_DIR ISAL_LIBRARY)

if(ISAL_FOUND AND NOT TARGET ISAL::isal)
  add_library(ISAL::isal INTERFACE IMPORTED)
  target_include_directories(ISAL::isal INTERFACE ${ISAL_INCLUDE_DIR})
  target_link_libraries(ISAL::isal INTERFACE ${ISAL_LIBRARY})
endif()
mark_as_advanced(ISAL_INCLUDE_DIR ISAL_LIBRARY)
