# The fault sweep: one program per feature table, one ctest entry per
# scenario shard, so the sanitizer build spreads the sweep over the cores.
function(lt_add_sweep)
  cmake_parse_arguments(S "" "PROGRAM" "SOURCES;LIBS;SHARDS" ${ARGN})
  add_executable(${S_PROGRAM} ${S_SOURCES} sweep_scenarios.cpp)
  target_include_directories(${S_PROGRAM} PRIVATE "${CMAKE_SOURCE_DIR}" "${CMAKE_SOURCE_DIR}/tests")
  target_compile_options(${S_PROGRAM} PRIVATE -Wall -Wextra -Werror ${LT_HOST_NO_FALSE_ERRORS})
  target_link_libraries(${S_PROGRAM} PRIVATE ${S_LIBS} lumiotoken_core lt_test_sweep lt_host
                        GTest::gtest GTest::gtest_main)
  # SHARDS: "<gtest filter>=<shards>" per entry.
  foreach(entry IN LISTS S_SHARDS)
    string(REPLACE "=" ";" fields "${entry}")
    list(GET fields 0 filter)
    list(GET fields 1 n)
    math(EXPR last "${n} - 1")
    foreach(k RANGE ${last})
      string(REGEX REPLACE "[^A-Za-z0-9_]" "" tag "${filter}")
      set(name ${LT_TEST_PREFIX}sweep_${tag}_${k})
      add_test(NAME ${name} COMMAND ${S_PROGRAM} --gtest_filter=*${filter})
      set_tests_properties(${name} PROPERTIES ENVIRONMENT
        "LT_SWEEP_SHARD=${k}/${n};${LT_TEST_ENV};ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
    endforeach()
  endforeach()
endfunction()

lt_add_sweep(PROGRAM test_sweep SOURCES sweep_test.cpp
             SHARDS "cose_key1=1" "cose_key9=1" "cose_key11=1" "cose_test_key5=1" "cms=3"
                    "cms_test_keys=1" "simulated=1" "minimal=1" "minimal_cms=1" "rich_os_map=1" "rich_os_fixed_record=1"
                    "ta_caller=1" "location=1" "full_item_budget=2"
                    "full_item_budget_cms=2" "new_device=1" "new_device_cms=1"
                    "UCOSESignLeavesNothingBehind=1")
lt_add_sweep(PROGRAM test_sweep_feature_table
             SOURCES feature_sweep_test.cpp $<TARGET_OBJECTS:lt_claims_feature_table>
             SHARDS "FeatureSweep*=1")

# Secrets never in the log and wiped before their blocks are freed.
lt_add_test(NAME secrets SOURCES secrets_test.cpp LIBS lumiotoken_core lt_test_sweep)
