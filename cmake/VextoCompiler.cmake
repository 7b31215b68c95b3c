# Warnings and sanitizers shared by every target of the project.
add_compile_options(-Wall -Wextra)
add_compile_definitions(QT_NO_FOREACH QT_DISABLE_DEPRECATED_BEFORE=0x050F00)

# Release builds carry the hardening Debian's own packages are built with.
add_compile_options($<$<CONFIG:Release>:-fstack-protector-strong>)
add_compile_definitions($<$<CONFIG:Release>:_FORTIFY_SOURCE=2>)
add_link_options($<$<CONFIG:Release>:LINKER:-z,relro,-z,now>)

if(VEXTO_SANITIZE)
    # vptr checks misfire across dlopen()ed plugins, so they stay off.
    set(VEXTO_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_compile_options(${VEXTO_SANITIZER_FLAGS})
    add_link_options(${VEXTO_SANITIZER_FLAGS})
endif()
