# The local TLS certificate and key of the secure local servers, made once per
# build tree by packaging/vexto-certificate (openssl): self-signed for localhost
# and 127.0.0.1, the key readable by its owner only. Never committed.
set(VEXTO_CERTIFICATE_NAME vexto-local)
set(VEXTO_CERTIFICATE_DIR ${VEXTO_BIN_DIR}/certificate)
set(VEXTO_CERTIFICATE_FILE ${VEXTO_CERTIFICATE_DIR}/${VEXTO_CERTIFICATE_NAME}.crt)
set(VEXTO_CERTIFICATE_KEY_FILE ${VEXTO_CERTIFICATE_DIR}/${VEXTO_CERTIFICATE_NAME}.key)

find_program(VEXTO_OPENSSL openssl REQUIRED)
add_custom_command(
    OUTPUT ${VEXTO_CERTIFICATE_FILE} ${VEXTO_CERTIFICATE_KEY_FILE}
    COMMAND sh ${PROJECT_SOURCE_DIR}/packaging/vexto-certificate ${VEXTO_CERTIFICATE_DIR} ${VEXTO_CERTIFICATE_NAME}
    # A pair it keeps is up to date all the same.
    COMMAND ${CMAKE_COMMAND} -E touch_nocreate ${VEXTO_CERTIFICATE_FILE} ${VEXTO_CERTIFICATE_KEY_FILE}
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/vexto-certificate
    COMMENT "Making the local TLS certificate"
    VERBATIM)
add_custom_target(vexto-certificate ALL DEPENDS ${VEXTO_CERTIFICATE_FILE} ${VEXTO_CERTIFICATE_KEY_FILE})
