# i386: 32-bit x86, built by the host's g++ with -m32 (Debian's g++-12-multilib)
# and run natively. The multilib compiler looks for <asm/...> where Debian's
# gcc-multilib would link it; that package conflicts with the cross compilers,
# so the link is made here, in the build tree.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_CXX_COMPILER g++)
set(dahtone_i386_include ${CMAKE_BINARY_DIR}/i386-include)
if(NOT EXISTS ${dahtone_i386_include}/asm)
	file(MAKE_DIRECTORY ${dahtone_i386_include})
	file(CREATE_LINK /usr/include/x86_64-linux-gnu/asm ${dahtone_i386_include}/asm SYMBOLIC)
endif()
set(CMAKE_CXX_FLAGS_INIT "-m32 -isystem ${dahtone_i386_include}")
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
