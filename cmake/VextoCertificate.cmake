# The local TLS certificate and key of the secure local servers, made once per
# build tree with openssl: self-signed for localhost and 127.0.0.1, the key
# readable by its owner only. Never committed.
set(VEXTO_CERTIFICATE_NAME vexto-local)
set(VEXTO_CERTIFICATE_DIR ${VEXTO_BIN_DIR}/certificate)
set(VEXTO_CERTIFICATE_FILE ${VEXTO_CERTIFICATE_DIR}/${VEXTO_CERTIFICATE_NAME}.crt)
set(VEXTO_CERTIFICATE_KEY_FILE ${VEXTO_CERTIFICATE_DIR}/${VEXTO_CERTIFICATE_NAME}.key)

find_program(VEXTO_OPENSSL openssl REQUIRED)
add_custom_command(
    OUTPUT ${VEXTO_CERTIFICATE_FILE} ${VEXTO_CERTIFICATE_KEY_FILE}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VEXTO_CERTIFICATE_DIR}
    COMMAND sh -c "umask 077 && '${VEXTO_OPENSSL}' req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 -subj /CN=localhost -addext 'subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1' -keyout '${VEXTO_CERTIFICATE_KEY_FILE}' -out '${VEXTO_CERTIFICATE_FILE}' 2>/dev/null"
    COMMAND chmod 644 ${VEXTO_CERTIFICATE_FILE}
    COMMENT "Making the local TLS certificate"
    VERBATIM)
add_custom_target(vexto-certificate ALL DEPENDS ${VEXTO_CERTIFICATE_FILE} ${VEXTO_CERTIFICATE_KEY_FILE})
