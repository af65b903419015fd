# Helpers shared by every deliverable.
#
# tessel_firmware_library(<name> SOURCES ... [DEPS ...])
#   Firmware code: no exceptions, no RTTI, no host library. On the host it is a
#   static library linked into tests and the simulation; in the efi preset it is
#   compiled freestanding for x86_64-unknown-windows.
#
# tessel_efi_image(<name> TYPE driver|app ENTRY <symbol> DEPS ...)
#   In the efi preset: links <name>.efi as a PE32+ image with lld-link.

set(TESSEL_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)

if(TESSEL_EFI)
  set(TESSEL_FIRMWARE_FLAGS -ffreestanding -fshort-wchar -mno-red-zone -fno-exceptions -fno-rtti
      -fno-threadsafe-statics -mno-stack-arg-probe -fno-stack-protector -Wall -Wextra -Werror)
else()
  set(TESSEL_FIRMWARE_FLAGS -fno-exceptions -fno-rtti -Wall -Wextra -Werror)
endif()
# A PE image runs no static constructors or exit-time destructors: firmware
# code may have no global that needs either. Only clang knows the warnings
# (the efi, asan and release presets); g++ host builds go without them.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  list(APPEND TESSEL_FIRMWARE_FLAGS -Wglobal-constructors -Wexit-time-destructors)
endif()

function(tessel_firmware_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${TESSEL_ROOT}/include ${TESSEL_ROOT})
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${TESSEL_FIRMWARE_FLAGS}>)
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
endfunction()

function(tessel_efi_image name)
  if(NOT TESSEL_EFI)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TYPE;ENTRY" "DEPS" ${ARGN})
  if(ARG_TYPE STREQUAL "driver")
    set(subsystem efi_boot_service_driver)
  else()
    set(subsystem efi_application)
  endif()
  # The image needs one object file of its own for add_executable.
  set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_image.cpp)
  file(WRITE ${stub} "// Image of ${name}: the code lives in its libraries.\n")
  add_executable(${name}_efi ${stub})
  set_target_properties(${name}_efi PROPERTIES OUTPUT_NAME ${name} SUFFIX ".efi"
                                               RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/efi)
  target_link_libraries(${name}_efi PRIVATE ${ARG_DEPS} tessel_crt)
  target_link_options(${name}_efi PRIVATE /subsystem:${subsystem} /entry:${ARG_ENTRY}
                      /nodefaultlib /debug:none)
endfunction()

# Registers a deliverable's host library, so the simulated machine's image
# registry can load it by its file name.
function(tessel_register_deliverable name)
  set_property(GLOBAL APPEND PROPERTY TESSEL_DELIVERABLES ${name})
endfunction()

# Host-only targets.
function(tessel_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} sim_testing GTest::gtest GTest::gtest_main)
  if(TARGET sim_images)
    target_link_libraries(${name} PRIVATE sim_images)
  endif()
  target_compile_options(${name} PRIVATE -Wall -Wextra -Werror)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endfunction()
