# Most of a Qt source file's compile time goes into reading Qt's headers. Every target that runs
# moc (our mark of a Qt target) reuses one precompiled header of the modules we use, built once
# per build directory. QtTest stays out of it: its headers test macros that differ from one test
# folder to the next, which would make the shared copy unusable for every test.
#
# GCC only. A target whose flags differ from the shared copy's reads the headers as text instead
# (slower, still correct); -Winvalid-pch names it in the build log.
function(tarvo_precompile_qt_headers)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR CMAKE_DISABLE_PRECOMPILE_HEADERS)
    return()
  endif()
  find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network)
  find_package(QCoro6 REQUIRED COMPONENTS Core)

  add_library(tarvo_qt_pch OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch/QtHeaders.cpp)
  # Only Qt Core's definitions: a consumer must define every macro the copy was built with.
  target_link_libraries(tarvo_qt_pch PRIVATE Qt6::Core)
  target_include_directories(tarvo_qt_pch SYSTEM PRIVATE
    $<TARGET_PROPERTY:Qt6::Gui,INTERFACE_INCLUDE_DIRECTORIES>
    $<TARGET_PROPERTY:Qt6::Widgets,INTERFACE_INCLUDE_DIRECTORIES>
    $<TARGET_PROPERTY:Qt6::Network,INTERFACE_INCLUDE_DIRECTORIES>
    $<TARGET_PROPERTY:QCoro6::Core,INTERFACE_INCLUDE_DIRECTORIES>)
  target_precompile_headers(tarvo_qt_pch PRIVATE ${CMAKE_SOURCE_DIR}/cmake/pch/QtHeaders.h)
  tarvo_warnings(tarvo_qt_pch)

  tarvo_targets_below(${CMAKE_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(automoc ${target} AUTOMOC)
    if(automoc)
      target_precompile_headers(${target} REUSE_FROM tarvo_qt_pch)
      tarvo_skip_pch_for_empty_moc_file(${target})
    endif()
  endforeach()
endfunction()

# Loading the precompiled header costs about two seconds. A target whose headers (listed, or
# beside a listed source, where moc looks too) declare no QObject compiles an empty moc file
# (a test includes its moc output in its own source), which would pay that for nothing.
function(tarvo_skip_pch_for_empty_moc_file target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  foreach(source IN LISTS sources)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir})
    cmake_path(REPLACE_EXTENSION source LAST_ONLY .h OUTPUT_VARIABLE header)
    if(EXISTS ${header})
      file(STRINGS ${header} declarations REGEX "Q_OBJECT|Q_GADGET")
      if(declarations)
        return()
      endif()
    endif()
  endforeach()
  get_target_property(binary_dir ${target} BINARY_DIR)
  set_source_files_properties(${binary_dir}/${target}_autogen/mocs_compilation.cpp
    TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()

function(tarvo_targets_below dir result)
  get_directory_property(found DIRECTORY ${dir} BUILDSYSTEM_TARGETS)
  get_directory_property(subdirs DIRECTORY ${dir} SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    tarvo_targets_below(${subdir} below)
    list(APPEND found ${below})
  endforeach()
  set(${result} ${found} PARENT_SCOPE)
endfunction()
