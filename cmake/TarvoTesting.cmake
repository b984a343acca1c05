# tarvo_add_test(NAME <name> SOURCES <files...> [LIBS <targets...>]
#                [DISPLAY offscreen|xvfb] [KEYRING] [NETNS] [LABELS <labels...>] [TIMEOUT <s>])
#
# DISPLAY offscreen runs the test with Qt's offscreen platform; xvfb gives it its own
# virtual X display. KEYRING wraps it in a private D-Bus session with an unlocked keyring.
# NETNS gives it a network namespace of its own with only a loopback interface.
function(tarvo_add_test)
  cmake_parse_arguments(T "KEYRING;NETNS" "NAME;DISPLAY;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE Qt6::Test ${T_LIBS})
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests-bin)
  tarvo_warnings(${T_NAME})

  set(command $<TARGET_FILE:${T_NAME}>)
  if(T_KEYRING)
    set(command ${CMAKE_SOURCE_DIR}/tests/with-keyring.sh ${command})
  endif()
  if(T_DISPLAY STREQUAL "xvfb")
    set(command ${CMAKE_SOURCE_DIR}/tests/with-xvfb.sh ${command})
  endif()
  if(T_NETNS)
    set(command ${CMAKE_SOURCE_DIR}/tests/with-netns.sh ${command})
  endif()
  add_test(NAME ${T_NAME} COMMAND ${command})

  set(env "TARVO_SOURCE_DIR=${CMAKE_SOURCE_DIR}" "TARVO_BIN_DIR=${TARVO_BIN_DIR}")
  if(T_DISPLAY STREQUAL "offscreen")
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
  elseif(T_DISPLAY STREQUAL "xvfb")
    list(APPEND env "QT_QPA_PLATFORM=xcb")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${env}" TIMEOUT ${T_TIMEOUT}
                       LABELS "${T_LABELS}")
endfunction()
