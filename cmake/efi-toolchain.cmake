# Cross toolchain for PE32+ UEFI images: clang for x86_64-unknown-windows,
# freestanding, linked by lld-link. No firmware SDK is involved.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TESSEL_EFI ON CACHE BOOL "Build PE32+ UEFI images" FORCE)

find_program(TESSEL_CLANG NAMES clang-14 clang REQUIRED)
find_program(TESSEL_CLANGXX NAMES clang++-14 clang++ REQUIRED)
find_program(TESSEL_LLD_LINK NAMES lld-link-14 lld-link REQUIRED)
find_program(TESSEL_LLVM_AR NAMES llvm-ar-14 llvm-ar REQUIRED)

set(CMAKE_C_COMPILER ${TESSEL_CLANG})
set(CMAKE_CXX_COMPILER ${TESSEL_CLANGXX})
set(CMAKE_C_COMPILER_TARGET x86_64-unknown-windows)
set(CMAKE_CXX_COMPILER_TARGET x86_64-unknown-windows)
set(CMAKE_AR ${TESSEL_LLVM_AR})
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CMAKE_C_FLAGS_INIT "--target=x86_64-unknown-windows -ffreestanding -fshort-wchar -mno-red-zone -U_WIN32 -U_WIN64 -U_MSC_VER")
set(CMAKE_CXX_FLAGS_INIT "--target=x86_64-unknown-windows")
set(CMAKE_C_FLAGS_RELEASE_INIT "-O2")
set(CMAKE_CXX_FLAGS_RELEASE_INIT "-O2")
set(CMAKE_CXX_LINK_EXECUTABLE
    "${TESSEL_LLD_LINK} <LINK_FLAGS> <OBJECTS> /out:<TARGET> <LINK_LIBRARIES>")
set(CMAKE_C_LINK_EXECUTABLE ${CMAKE_CXX_LINK_EXECUTABLE})

# clang for a Windows target is taken for an MSVC look-alike, which gets no
# dependency-file flags: without them Ninja never learns which headers an
# object includes and an incremental build keeps stale objects.
set(CMAKE_DEPFILE_FLAGS_C "-MD -MT <DEP_TARGET> -MF <DEP_FILE>")
set(CMAKE_DEPFILE_FLAGS_CXX "-MD -MT <DEP_TARGET> -MF <DEP_FILE>")
