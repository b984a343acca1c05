# AddressSanitizer + UndefinedBehaviorSanitizer for every target of the build: TARVO_SANITIZE
# for the test suite (build-asan), and always under TARVO_FUZZ. Any finding ends the process
# (no recovery), so a test or a fuzz run that trips one fails.
option(TARVO_SANITIZE "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

if(TARVO_SANITIZE OR TARVO_FUZZ)
  set(tarvo_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=all)
  add_compile_options(${tarvo_sanitizers} -fno-omit-frame-pointer)
  add_link_options(${tarvo_sanitizers})
endif()
if(TARVO_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
