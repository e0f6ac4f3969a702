# The installer's build constants (ui/logic/build_config.h.in) and its trust
# settings (ui/logic/trust_settings.h.in) written into folders of the build
# tree, with the maker's manifest key checked and embedded.

# The PEM text of the ECDSA P-256 public key in key_file, as openssl writes it
# back (nothing else from the file is kept), into out_var; empty for no file.
# Stops the configuration with a clear message for anything else.
function(installer_read_public_key key_file out_var)
  set(${out_var} "" PARENT_SCOPE)
  if(key_file STREQUAL "")
    return()
  endif()
  set(what "MANIFEST_PUBLIC_KEY \"${key_file}\"")
  if(NOT EXISTS "${key_file}" OR IS_DIRECTORY "${key_file}")
    message(FATAL_ERROR "${what}: no such file")
  endif()
  file(READ "${key_file}" text)
  # The private key would be embedded in every installer handed out.
  if(text MATCHES "PRIVATE KEY")
    message(FATAL_ERROR "${what} holds a private key. Give the public key only "
                        "(publish-manifest --new-key writes it beside the private key as <name>.pub.pem).")
  endif()
  find_program(INSTALLER_OPENSSL openssl)
  if(NOT INSTALLER_OPENSSL)
    message(FATAL_ERROR "${what}: the openssl command is needed to check the key (scripts/install-deps.sh installs it)")
  endif()
  execute_process(COMMAND ${INSTALLER_OPENSSL} pkey -pubin -inform PEM -in "${key_file}" -noout -text_pub
    RESULT_VARIABLE status OUTPUT_VARIABLE details ERROR_QUIET)
  if(NOT status EQUAL 0 OR NOT details MATCHES "ASN1 OID: prime256v1")
    message(FATAL_ERROR "${what} is not an ECDSA P-256 public key in PEM form "
                        "(\"-----BEGIN PUBLIC KEY-----\", as publish-manifest --new-key writes it)")
  endif()
  execute_process(COMMAND ${INSTALLER_OPENSSL} pkey -pubin -inform PEM -in "${key_file}" -pubout
    RESULT_VARIABLE status OUTPUT_VARIABLE pem ERROR_QUIET)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what}: openssl cannot read the key back")
  endif()
  set(${out_var} "${pem}" PARENT_SCOPE)
endfunction()

# The PEM texts of the keys in a list of key files (each checked as above)
# as a list, in order, into out_var. Empty entries are skipped; the same key
# twice stops the configuration, since a backup key must be a pair of its own.
function(installer_read_public_keys key_files out_var)
  set(pems "")
  foreach(key_file IN LISTS key_files)
    if(key_file STREQUAL "")
      continue()
    endif()
    installer_read_public_key("${key_file}" pem)
    if(pem IN_LIST pems)
      message(FATAL_ERROR "MANIFEST_PUBLIC_KEY names the key of \"${key_file}\" twice: a backup key must be a "
                          "key pair of its own (publish-manifest --new-key)")
    endif()
    list(APPEND pems "${pem}")
  endforeach()
  set(${out_var} "${pems}" PARENT_SCOPE)
endfunction()

# Where the product build's trust settings are written: an include folder
# that only the program entries (and the tests that run them) are given.
set(INSTALLER_TRUST_DIR ${PROJECT_BINARY_DIR}/trust)

# Writes <output_dir>/ui/logic/build_config.h, the product's constants (key,
# site, version), included as "ui/logic/build_config.h" with <output_dir> an
# include folder.
function(installer_write_build_config output_dir)
  configure_file(${PROJECT_SOURCE_DIR}/ui/logic/build_config.h.in ${output_dir}/ui/logic/build_config.h @ONLY)
endfunction()

# Writes <output_dir>/ui/logic/trust_settings.h, how one installer executable
# trusts the server, for its program entry only:
#   HTTPS            ON: the site is reached over https
#   PUBLIC_KEYS      the maker's public key files (PEM): the signing key's and
#                    backup keys'; none: no signature required
#   TRUSTED_CA_FILE  only for the test-only installer of the HTTPS end-to-end
#                    test: the authorities it trusts instead of the system's
#                    store. Every product build passes nothing here.
function(installer_write_trust_settings output_dir)
  cmake_parse_arguments(ARG "" "HTTPS;TRUSTED_CA_FILE" "PUBLIC_KEYS" ${ARGN})
  if(ARG_HTTPS)
    set(INSTALLER_SITE_HTTPS true)
  else()
    set(INSTALLER_SITE_HTTPS false)
  endif()
  installer_read_public_keys("${ARG_PUBLIC_KEYS}" pems)
  # A changed key file configures the build again.
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ARG_PUBLIC_KEYS})
  list(LENGTH pems INSTALLER_MANIFEST_KEY_COUNT)
  set(INSTALLER_MANIFEST_PUBLIC_KEYS "")
  foreach(pem IN LISTS pems)
    string(APPEND INSTALLER_MANIFEST_PUBLIC_KEYS "\n    R\"pem(${pem})pem\",")
  endforeach()
  set(INSTALLER_TRUSTED_CA_FILE "${ARG_TRUSTED_CA_FILE}")
  # The template found from this file, so that a script (tests/cmake/) can write it too.
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../ui/logic/trust_settings.h.in
                 ${output_dir}/ui/logic/trust_settings.h @ONLY)
endfunction()
