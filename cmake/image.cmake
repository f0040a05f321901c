# The AArch64 build, included by the top-level CMakeLists.txt when it is
# configured with cmake/aarch64.cmake. It reuses the core module libraries
# defined there (the same sources, flags and generated configuration) and adds:
#  - lumiotoken.so, the TA image: the whole core as one position-independent
#    shared object with no C or C++ runtime, checked by scripts/check-image;
#  - the host platform, client, tools and every test of the normal build as
#    AArch64 programs, against Debian's AArch64 OpenSSL, run under
#    qemu-aarch64 with the sysroot of the cross compiler.
if(NOT CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  message(FATAL_ERROR "cross builds are for AArch64: configure with "
                      "-DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/aarch64.cmake")
endif()

# Nothing from libgcc: atomics inline rather than as __aarch64_* helpers; no
# unwind tables, since nothing in the TA unwinds.
set(LT_TARGET_FLAGS -mno-outline-atomics -fno-asynchronous-unwind-tables -fno-unwind-tables)
foreach(lib IN LISTS LT_CORE_LIBS)
  target_compile_options(${lib} PRIVATE ${LT_TARGET_FLAGS})
endforeach()

# ---------------------------------------------------------------------------
# The target's libraries: Debian's AArch64 OpenSSL (multiarch libssl-dev:arm64,
# scripts/install-deps), linked statically so that a test program's only
# shared libraries are the sysroot's C and C++ runtimes, loaded by the
# sysroot's dynamic loader; and the header-only libraries of the tools. Only
# these headers are taken from /usr/include, through links in the build tree:
# the rest of it belongs to the x86-64 C library.
set(LT_TARGET_LIBDIR /usr/lib/aarch64-linux-gnu CACHE PATH "Debian multiarch libraries of AArch64")
if(NOT EXISTS "${LT_TARGET_LIBDIR}/libcrypto.a" OR NOT EXISTS "/usr/include/aarch64-linux-gnu/openssl")
  message(FATAL_ERROR "AArch64 OpenSSL not found in ${LT_TARGET_LIBDIR}: run scripts/install-deps "
                      "(it adds the arm64 architecture and installs libssl-dev:arm64)")
endif()
set(LT_TARGET_INCLUDE "${CMAKE_BINARY_DIR}/target-include")
file(MAKE_DIRECTORY "${LT_TARGET_INCLUDE}")
foreach(name IN ITEMS openssl nlohmann CLI cbor cbor.h benchmark mbedtls psa)
  file(CREATE_LINK "/usr/include/${name}" "${LT_TARGET_INCLUDE}/${name}" SYMBOLIC)
endforeach()

add_library(OpenSSL::Crypto STATIC IMPORTED)
set_target_properties(OpenSSL::Crypto PROPERTIES
  IMPORTED_LOCATION "${LT_TARGET_LIBDIR}/libcrypto.a"
  # The AArch64 configuration headers first, then the shared ones.
  INTERFACE_INCLUDE_DIRECTORIES "/usr/include/aarch64-linux-gnu;${LT_TARGET_INCLUDE}")
target_link_libraries(OpenSSL::Crypto INTERFACE Threads::Threads)

# libcbor for the verifier: Debian ships it for AArch64 as a shared library
# only. The programs look in the sysroot first, so that the C library beside
# it is the sysroot's too, not the multiarch copy of /lib/aarch64-linux-gnu.
set(LT_LIBCBOR "${LT_TARGET_LIBDIR}/libcbor.so" CACHE FILEPATH "libcbor for AArch64")
set(LT_LIBCBOR_INCLUDE "${LT_TARGET_INCLUDE}" CACHE PATH "libcbor headers for AArch64")
string(APPEND CMAKE_EXE_LINKER_FLAGS " -Wl,-rpath,${CMAKE_FIND_ROOT_PATH}/lib -Wl,-rpath-link,${LT_TARGET_LIBDIR}")

# The benchmark's peers and framework, from the same multiarch directory:
# mbedTLS statically, Google Benchmark as the shared library Debian ships.
set(LT_MBEDX509 "${LT_TARGET_LIBDIR}/libmbedx509.a" CACHE FILEPATH "mbedTLS X.509 for AArch64")
set(LT_MBEDCRYPTO "${LT_TARGET_LIBDIR}/libmbedcrypto.a" CACHE FILEPATH "mbedTLS crypto for AArch64")
file(WRITE "${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/benchmark-config.cmake"
     "if(NOT EXISTS \"${LT_TARGET_LIBDIR}/libbenchmark.so\")\n"
     "  set(benchmark_FOUND FALSE)\n"
     "elseif(NOT TARGET benchmark::benchmark)\n"
     "  add_library(benchmark::benchmark SHARED IMPORTED)\n"
     "  set_target_properties(benchmark::benchmark PROPERTIES\n"
     "    IMPORTED_LOCATION \"${LT_TARGET_LIBDIR}/libbenchmark.so\"\n"
     "    INTERFACE_INCLUDE_DIRECTORIES \"${LT_TARGET_INCLUDE}\")\n"
     "endif()\n")

# find_package() for the header-only packages resolves here before it searches
# the sysroot, which does not have them.
foreach(pkg IN ITEMS nlohmann_json CLI11)
  string(TOLOWER "${pkg}" file)
  file(WRITE "${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/${file}-config.cmake"
       "if(NOT TARGET ${pkg}::${pkg})\n"
       "  add_library(${pkg}::${pkg} INTERFACE IMPORTED)\n"
       "  set_target_properties(${pkg}::${pkg} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES \"${LT_TARGET_INCLUDE}\")\n"
       "endif()\n")
  file(WRITE "${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/${file}-config-version.cmake"
       "set(PACKAGE_VERSION 3.0)\nset(PACKAGE_VERSION_COMPATIBLE TRUE)\n")
endforeach()

# ---------------------------------------------------------------------------
# The host platform, every file of it, for AArch64 test programs.
file(GLOB LT_HOST_SRCS CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/platform/host/*/*.cpp")
add_library(lt_host STATIC ${LT_HOST_SRCS})
target_include_directories(lt_host PUBLIC "${CMAKE_SOURCE_DIR}")
target_compile_options(lt_host PRIVATE ${LT_HOST_WARNINGS})
target_link_libraries(lt_host PUBLIC OpenSSL::Crypto Threads::Threads)
target_link_libraries(lt_platform INTERFACE lt_host)

# The generated configuration headers, as in the host build.
if(EXISTS "${CMAKE_SOURCE_DIR}/config/CMakeLists.txt")
  add_subdirectory("${CMAKE_SOURCE_DIR}/config" config)
endif()

# ---------------------------------------------------------------------------
# The TA image.

set(LT_FREESTANDING_SRC "${CMAKE_SOURCE_DIR}/base/freestanding.cpp")
add_library(lumiotoken_image SHARED "${LT_FREESTANDING_SRC}")
# The helpers must not become calls to themselves, and seeding the guard must
# not be checked against the guard it replaces.
set_source_files_properties("${LT_FREESTANDING_SRC}" PROPERTIES COMPILE_OPTIONS
  "-ffreestanding;-fno-builtin;-fno-tree-loop-distribute-patterns;-fno-stack-protector")
target_include_directories(lumiotoken_image PRIVATE "${CMAKE_SOURCE_DIR}")
target_compile_options(lumiotoken_image PRIVATE ${LT_WARNINGS} ${LT_CORE_FLAGS} ${LT_TARGET_FLAGS})
# Every core object goes in, reached from the entry points or not, so that the
# check sees everything the core would ever call.
foreach(lib IN LISTS LT_CORE_LIBS)
  target_sources(lumiotoken_image PRIVATE $<TARGET_OBJECTS:${lib}>)
endforeach()
target_link_options(lumiotoken_image PRIVATE
  -nostdlib            # no crt files, no libc, libstdc++ or libgcc
  -Wl,-z,text          # refuse text relocations
  -Wl,-z,noexecstack -Wl,-z,relro -Wl,-z,now
  -Wl,-z,max-page-size=4096)
set_target_properties(lumiotoken_image PROPERTIES
  OUTPUT_NAME lumiotoken PREFIX "" SUFFIX ".so"
  LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
if(TARGET lt_config_generated)
  add_dependencies(lumiotoken_image lt_config_generated)
endif()

enable_testing()
add_test(NAME image_check
         COMMAND /usr/bin/python3 "${CMAKE_SOURCE_DIR}/scripts/check-image" --sizes
                 "$<TARGET_FILE:lumiotoken_image>")

# ---------------------------------------------------------------------------
# GoogleTest for AArch64, from the sources Debian ships.

set(LT_GTEST_SRC /usr/src/googletest CACHE PATH "GoogleTest sources (Debian's googletest package)")
if(NOT EXISTS "${LT_GTEST_SRC}/CMakeLists.txt")
  message(FATAL_ERROR "GoogleTest sources not found in ${LT_GTEST_SRC}: run scripts/install-deps")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory("${LT_GTEST_SRC}" googletest EXCLUDE_FROM_ALL SYSTEM)

# ---------------------------------------------------------------------------
# The host build's programs and every one of its tests, built for AArch64:
# tests/CMakeLists.txt names each test aarch64_<name> here. Test programs run
# under the emulator (CMAKE_CROSSCOMPILING_EMULATOR); a script test stays a
# host program (its Python and openssl oracles run here) and is handed, for
# every program of this build on its command line, a launcher that runs the
# AArch64 program under the emulator.
#
# Tests of the normal build that do not exist here, each with why; the
# aarch64_suites test fails on any other normal test missing here.
set(LT_AARCH64_HOST_ONLY
  layers  # reads the source tree's include lines; it runs no program of the build
  format  # reads the source tree; it runs no program of the build
  install_deps  # runs scripts/install-deps against stand-ins; no program of the build
  bench_components  # configures the normal build; no program of this build
  # The relying party's side as a host library: an AArch64 build of it could
  # not be loaded into the host's python3 nor installed for the host compiler,
  # and the service needs cpp-httplib and hiredis, which have no arm64 copies here.
  verifier_c verifier_install python_lumiotoken service service_nonce_store
  host_device_kill_sweep  # strace would count and fault the emulator's system calls
)

list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " LT_EMULATOR_LINE)
set(LT_LAUNCHER_DIR "${CMAKE_BINARY_DIR}/launch")

# lt_launcher(<target> <path>): a script at <path> that runs the target's
# AArch64 program under the emulator with the arguments it is given.
function(lt_launcher tgt path)
  file(GENERATE OUTPUT "${path}"
       CONTENT "#!/bin/sh\nexec ${LT_EMULATOR_LINE} \"$<TARGET_FILE:${tgt}>\" \"$@\"\n"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                        WORLD_READ WORLD_EXECUTE)
endfunction()

# lt_target_command(<out-var> <arg>...): the arguments, each
# $<TARGET_FILE:target> replaced by the target's launcher.
function(lt_target_command out)
  set(cmd "")
  foreach(arg IN LISTS ARGN)
    if(arg MATCHES "^\\$<TARGET_FILE:([A-Za-z0-9_.+-]+)>$")
      set(tgt "${CMAKE_MATCH_1}")
      set(arg "${LT_LAUNCHER_DIR}/${tgt}")
      get_property(made GLOBAL PROPERTY LT_LAUNCHER_${tgt})
      if(NOT made)
        lt_launcher(${tgt} "${arg}")
        set_property(GLOBAL PROPERTY LT_LAUNCHER_${tgt} TRUE)
      endif()
    endif()
    list(APPEND cmd "${arg}")
  endforeach()
  set(${out} "${cmd}" PARENT_SCOPE)
endfunction()

foreach(sub IN ITEMS client verifier tools service)
  if(EXISTS "${CMAKE_SOURCE_DIR}/${sub}/CMakeLists.txt")
    add_subdirectory("${CMAKE_SOURCE_DIR}/${sub}" "${sub}")
  endif()
endforeach()
# The command's tests run tools/lumiotoken: there, the launcher of the
# AArch64 program beside it.
if(TARGET lumiotoken)
  set_target_properties(lumiotoken PROPERTIES OUTPUT_NAME lumiotoken-aarch64)
  lt_launcher(lumiotoken "${CMAKE_BINARY_DIR}/tools/lumiotoken")
endif()

# Programs whose tokens the oracles verify and that reach the TA through its
# entry points alone take it from the image, as a device would load it
# (below); the aarch64_image_programs test checks that they hold none of it.
set(LT_IMAGE_PROGRAMS cose_interop_driver cms_token_driver)

add_subdirectory("${CMAKE_SOURCE_DIR}/tests" "tests")
if(EXISTS "${CMAKE_SOURCE_DIR}/bench/CMakeLists.txt")
  add_subdirectory("${CMAKE_SOURCE_DIR}/bench" "bench")
endif()

# The image goes on their link line ahead of everything, so that the entry
# points bind to it and no object of the core is linked in; the program
# exports the platform operations the image imports.
foreach(prog IN LISTS LT_IMAGE_PROGRAMS)
  target_link_options(${prog} PRIVATE "LINKER:--no-as-needed" "$<TARGET_FILE:lumiotoken_image>"
                      "LINKER:-rpath,$<TARGET_FILE_DIR:lumiotoken_image>")
  set_target_properties(${prog} PROPERTIES ENABLE_EXPORTS ON)
  add_dependencies(${prog} lumiotoken_image)
endforeach()

