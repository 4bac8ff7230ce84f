# qov_lazy_libraries(<target> <pkg-config name>...): the program maps each named library at the
# first call into it instead of at start. Each function the library exports gets a hidden
# trampoline in the program (`jmp *slot`); a slot starts at a stub that opens the library by its
# soname (RTLD_NOW | RTLD_GLOBAL), looks the function up and stores it (cmake/LazyLibrary.c).
# The trampolines are hidden, so the libraries themselves, and the modules opened later, bind to
# each other as before; only the program's own calls go through the slots. A function the list
# lacks (or a data symbol) links to the real library, which is then mapped at start as before:
# the program still runs, only not lazily (PreviewModulesTest reads the program's loader trace).
# x86-64 only, and not in sanitizer or fuzzing builds, whose runtimes come first in the program.
# The target's property QOV_LAZY_LIBRARIES is set to 1 where the trampolines are linked.
# The generated trampolines are assembly.
enable_language(ASM)

function(qov_lazy_libraries target)
  if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64" OR QOV_SANITIZE OR QOV_BUILD_FUZZ)
    return()
  endif()
  set(sources ${PROJECT_SOURCE_DIR}/cmake/LazyLibrary.c)
  foreach(pkg IN LISTS ARGN)
    string(MAKE_C_IDENTIFIER "${pkg}" id)
    pkg_check_modules(LAZY_${id} REQUIRED ${pkg})
    # The library file of the package itself (its first -l name), not its dependencies'.
    list(GET LAZY_${id}_LIBRARIES 0 lname)
    find_library(LAZY_${id}_FILE NAMES ${lname} HINTS ${LAZY_${id}_LIBRARY_DIRS} REQUIRED)
    set(file ${LAZY_${id}_FILE})
    execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${file} OUTPUT_VARIABLE dyn RESULT_VARIABLE rc)
    string(REGEX MATCH "SONAME +([^\n ]+)" m "${dyn}")
    set(soname ${CMAKE_MATCH_1})
    execute_process(COMMAND ${CMAKE_NM} -D --defined-only ${file} OUTPUT_VARIABLE syms RESULT_VARIABLE rc2)
    if(NOT rc EQUAL 0 OR NOT rc2 EQUAL 0 OR soname STREQUAL "")
      message(FATAL_ERROR "qov_lazy_libraries: cannot read ${file}")
    endif()
    string(REPLACE "\n" ";" lines "${syms}")
    set(asm "// Generated from ${file} (${soname}): one hidden trampoline per exported function.\n")
    string(APPEND asm "    .section .note.GNU-stack,\"\",@progbits\n    .text\n")
    set(slots "")
    set(offsets "")
    set(n 0)
    set(offset 0)
    foreach(line IN LISTS lines)
      # Functions only: T (text), W (weak), i (indirect); "name@@VERSION" is the default version.
      if(NOT line MATCHES "^[0-9a-f]+ [TWi] ([A-Za-z_][A-Za-z0-9_]*)(@@[A-Za-z0-9_.]+)?$")
        continue()
      endif()
      set(name ${CMAKE_MATCH_1})
      string(APPEND asm "    .globl ${name}\n    .hidden ${name}\n    .type ${name}, @function\n"
                        "${name}:\n    jmp *qov_lazy_${id}_slots+${offset}(%rip)\n")
      string(APPEND slots "    .quad qov_lazy_${id}_stub_${n}\n")
      string(APPEND offsets "    .long qov_lazy_${id}_name_${n} - qov_lazy_${id}_strings\n")
      string(APPEND asm "qov_lazy_${id}_stub_${n}:\n    pushq $${n}\n    jmp qov_lazy_${id}_common\n")
      list(APPEND names ${name})
      math(EXPR n "${n} + 1")
      math(EXPR offset "${offset} + 8")
    endforeach()
    if(n EQUAL 0)
      message(FATAL_ERROR "qov_lazy_libraries: no function in ${file}")
    endif()
    # The common stub: the argument registers (and %al, the vector count of a variadic call) kept
    # across the lookup, the stack 16-byte aligned for the call, then a jump to the function.
    string(APPEND asm "qov_lazy_${id}_common:\n"
      "    pushq %rdi\n    pushq %rsi\n    pushq %rdx\n    pushq %rcx\n    pushq %r8\n    pushq %r9\n    pushq %rax\n"
      "    subq $136, %rsp\n")
    foreach(i RANGE 7)
      math(EXPR o "${i} * 16")
      string(APPEND asm "    movdqu %xmm${i}, ${o}(%rsp)\n")
    endforeach()
    string(APPEND asm "    leaq qov_lazy_${id}_library(%rip), %rdi\n    movq 192(%rsp), %rsi\n"
      "    call qov_lazy_resolve\n    movq %rax, %r11\n")
    foreach(i RANGE 7)
      math(EXPR o "${i} * 16")
      string(APPEND asm "    movdqu ${o}(%rsp), %xmm${i}\n")
    endforeach()
    string(APPEND asm "    addq $136, %rsp\n"
      "    popq %rax\n    popq %r9\n    popq %r8\n    popq %rcx\n    popq %rdx\n    popq %rsi\n    popq %rdi\n"
      "    addq $8, %rsp\n    jmp *%r11\n")
    string(APPEND asm "    .data\n    .balign 8\n    .globl qov_lazy_${id}_slots\n    .hidden qov_lazy_${id}_slots\n"
      "qov_lazy_${id}_slots:\n${slots}")
    # Names: one string block and offsets into it (no relocation per name).
    set(named "")
    set(k 0)
    foreach(name IN LISTS names)
      string(APPEND named "qov_lazy_${id}_name_${k}:\n    .asciz \"${name}\"\n")
      math(EXPR k "${k} + 1")
    endforeach()
    string(APPEND asm "    .section .rodata\n    .globl qov_lazy_${id}_strings\n    .hidden qov_lazy_${id}_strings\n"
      "qov_lazy_${id}_strings:\n${named}    .balign 4\n    .globl qov_lazy_${id}_offsets\n"
      "    .hidden qov_lazy_${id}_offsets\nqov_lazy_${id}_offsets:\n${offsets}")
    # The library's descriptor (cmake/LazyLibrary.c: struct QovLazyLibrary).
    string(APPEND asm "    .data\n    .balign 8\n    .globl qov_lazy_${id}_library\n    .hidden qov_lazy_${id}_library\n"
      "qov_lazy_${id}_library:\n    .quad qov_lazy_${id}_soname\n    .quad qov_lazy_${id}_strings\n"
      "    .quad qov_lazy_${id}_offsets\n    .quad qov_lazy_${id}_slots\n    .quad 0\n"
      "    .section .rodata\nqov_lazy_${id}_soname:\n    .asciz \"${soname}\"\n")
    set(out ${CMAKE_CURRENT_BINARY_DIR}/lazy/${target}-${id}.S)
    file(WRITE ${out}.new "${asm}")
    file(COPY_FILE ${out}.new ${out} ONLY_IF_DIFFERENT)
    file(REMOVE ${out}.new)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
    list(APPEND sources ${out})
    unset(names)
  endforeach()
  target_sources(${target} PRIVATE ${sources})
  set_property(TARGET ${target} PROPERTY QOV_LAZY_LIBRARIES 1)
  target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS})
endfunction()
