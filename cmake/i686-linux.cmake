# The device: 32-bit x86 Linux. Built on the x86-64 build machine with
# g++-multilib; 64-bit time_t and file offsets so the device survives 2038 and
# large files. The tests run the programs under qemu-i386 (the crosscompiling
# emulator below), so the suite also passes on a build machine whose kernel
# has no 32-bit support; where it has, they would run without it too.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT "-m32 -march=i686 -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-m32 -march=i686 -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-i386)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(THREADS_PREFER_PTHREAD_FLAG ON)
