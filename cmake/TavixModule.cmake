# tavix_module(<Name> SOURCES <files...> [LOADS <modules...>] [USES shared platform] [LIBS <targets...>])
#
# Makes the shared library tavix_<Name> of one deliverable module. It links exactly
# the modules it LOADS (by module name), tavix_shared / tavix_platform when it USES
# them, and the extra LIBS (Qt, system), with -Wl,--no-undefined so that the linker
# proves the module reaches nothing it does not load.
function(tavix_module name)
  cmake_parse_arguments(M "" "" "SOURCES;LOADS;USES;LIBS" ${ARGN})
  set(target tavix_${name})
  add_library(${target} SHARED ${M_SOURCES})
  add_library(Tavix::${target} ALIAS ${target})
  set(deps)
  foreach(mod IN LISTS M_LOADS)
    list(APPEND deps tavix_${mod})
  endforeach()
  foreach(use IN LISTS M_USES)
    if(NOT use MATCHES "^(shared|platform|gpio_shared)$")
      message(FATAL_ERROR "tavix_module(${name}): USES takes shared, platform or gpio_shared, not '${use}'")
    endif()
    list(APPEND deps tavix_${use})
  endforeach()
  target_link_libraries(${target} PUBLIC ${deps} ${M_LIBS})
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_options(${target} PRIVATE -Wl,--no-undefined)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${target})
  install(TARGETS ${target} EXPORT TavixTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  set_property(GLOBAL APPEND PROPERTY TAVIX_MODULES ${target})
endfunction()
